#pragma once
// TFrmMain on Windows: the program's one window built from the form's description with the
// system's own controls: the about text in a read-only EDIT, the panels with their bevels, the two
// previews, the "&O.K" and "E&xit" buttons, and the previews' tool tips.

// Before the system's header, which makes macros of the registry roots' names.
#include "platform/registry.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/closing.h"
#include "app/form_layout.h"
#include "app/win32/previews.h"
#include "convert/convert_command.h"
#include "platform/win32/file_dialogs.h"
#include "settings/position.h"

namespace vardello {

class TFrmMain : public IPositionedWindow {
public:
    // Builds the window, hidden, from its form description, then restores its position from the
    // registry at `place`.
    explicit TFrmMain(HINSTANCE instance, std::string place = DefaultRegistryPlace());
    ~TFrmMain() override;
    TFrmMain(const TFrmMain&) = delete;
    TFrmMain& operator=(const TFrmMain&) = delete;

    HWND Handle() const { return handle_; }
    // The control of that name in the form's description; nullptr for none.
    HWND Control(std::string_view name) const;
    HWND ToolTips() const { return tips_; }
    // The ratio by which the designed geometry was scaled: the dialog font's text height over 13.
    double Scale() const { return scale_; }
    int TextHeight() const { return textHeight_; }

    void Show(int showCommand);
    // The keys the window takes before the controls do: Tab between the buttons, Enter on a
    // button, the access keys. True when the message was taken.
    bool PreTranslate(const MSG& message);

    HWND handle_ = nullptr;  // before the dialogs, which are owned by it
    TOpenDialog ODialog{&handle_};
    TSaveDialog BSDialog{&handle_};
    TSaveDialog ISDialog{&handle_};
    TIconPreview* ImageIco = nullptr;
    TBitmapPreview* ImageBmp = nullptr;

    void BtnOKClick();
    void BtnExitClick();
    void FormCreate();
    void FormClose();

    TConvertCommand& Command() { return *command_; }

    int Left() const override;
    int Top() const override;
    void SetLeft(int left) override;
    void SetTop(int top) override;
    void SetCentred() override;
    std::optional<TReachFacts> ReachFacts() const override;

private:
    struct TChild {
        const TControlRow* Row;
        HWND Handle;
    };

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Build(HINSTANCE instance);
    HWND Make(const TControlRow& row, HINSTANCE instance, int id);
    TBounds ScaledBounds(const TBounds& bounds) const { return Scaled(bounds, scale_); }
    void Click(HWND button);
    void MoveFocus(bool back);
    void Dropped(HDROP drop);

    std::string place_;
    HFONT font_ = nullptr;
    HBRUSH paper_ = nullptr;
    HWND tips_ = nullptr;
    int textHeight_ = 13;
    double scale_ = 1.0;
    bool centred_ = false;
    bool converting_ = false;
    HWND lastFocus_ = nullptr;
    std::vector<TChild> children_;
    std::vector<HWND> tabStops_;  // in tab order
    std::vector<std::unique_ptr<TPreview>> previews_;
    std::unique_ptr<TConvertCommand> command_;
    TClosing closing_;
    std::string dropped_;
};

// The window's font at 8 points for the screen's pixels per inch: the first face, the designed one
// first, in which every memo of the form shows its lines whole at the scale the face's text height
// gives.
HFONT CreateDialogFont(const TFormDescription& form);
// The font's text height as the layout's scaling compares it with 13.
int TextHeightOf(HFONT font);

}  // namespace vardello
