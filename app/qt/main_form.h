#pragma once
// TFrmMain: the program's one window, with the about text, the two previews, the "&O.K" button
// that runs the convert command and the "E&xit" button. It remembers its position through
// FormCreate and FormClose.

#include <QFont>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/closing.h"
#include "app/form_layout.h"
#include "app/qt/previews.h"
#include "convert/convert_command.h"
#include "platform/qt/file_dialogs.h"
#include "settings/position.h"

#include "platform/registry.h"

class QFrame;
class QMimeData;
class QPlainTextEdit;
class QPushButton;

namespace vardello {

class TFrmMain : public QWidget, public IPositionedWindow {
    Q_OBJECT

public:
    // Builds the window from its form description, then restores its position from the hive.
    explicit TFrmMain(std::string hivePath = DefaultRegistryPlace());
    ~TFrmMain() override;

    QPushButton* BtnOK = nullptr;
    TOpenDialog ODialog;
    TSaveDialog BSDialog;
    QPushButton* BtnExit = nullptr;
    QFrame* Panel1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QFrame* Panel2 = nullptr;
    QFrame* Panel3 = nullptr;
    TIconPreview* ImageIco = nullptr;
    TBitmapPreview* ImageBmp = nullptr;
    TSaveDialog ISDialog;

    void BtnOKClick();
    void BtnExitClick();
    void FormCreate();
    void FormClose();

    TConvertCommand& Command() { return *command_; }
    // Runs the convert command on a file as if the open dialog had returned it: for a drop and for
    // the file on the command line. Errors go to the error report; refused while a run is on.
    void OpenFile(const std::string& path);
    // The ratio by which the designed geometry was scaled: the font's text height over 13.
    double Scale() const { return scale_; }

    int Left() const override;
    int Top() const override;
    void SetLeft(int left) override;
    void SetTop(int top) override;
    void SetCentred() override;
    std::optional<TReachFacts> ReachFacts() const override;

    // For start-up measurements: the program ends as soon as the first frame is painted, and the
    // position is not stored. Set from VARDELLO_EXIT_AFTER_FIRST_FRAME=1.
    void SetExitAfterFirstFrame(bool exit) { exitAfterFirstFrame_ = exit; }

signals:
    // The closing sequence has run; the program is to end.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A file dropped on the window runs the convert command on it.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Build();
    QWidget* Make(const TControlRow& row);
    QRect Scaled(const TBounds& bounds) const;
    bool OnButtonKey(QPushButton* button, QEvent* event);
    // Runs a conversion; drops are refused until it has ended, an error included.
    void WhileConverting(const std::function<void()>& run);

    std::string hivePath_;
    std::unique_ptr<TConvertCommand> command_;
    double scale_ = 1.0;
    bool centred_ = false;
    bool shown_ = false;
    TClosing closing_;
    bool converting_ = false;
    bool exitAfterFirstFrame_ = false;
    bool painted_ = false;
    // Each button with the key that clicks it.
    std::vector<std::pair<QPushButton*, int>> accessKeys_;
};

// Of the files dropped, the first that is a regular file: folders and anything else are passed by.
std::optional<QString> FirstRegularFile(const QMimeData* data);

// The one main window, set as soon as it exists.
extern TFrmMain* FrmMain;

// The window's font: the stand-in for "MS Sans Serif" at 11 pixels.
QFont TextFace();
// A font's text height as the layout's scaling compares it with 13.
int TextHeight(const QFont& font);

}  // namespace vardello
