#include "app/qt/previews.h"

#include <QCursor>
#include <QEvent>
#include <QPainter>
#include <QToolTip>

#include "app/qt/error_box.h"
#include "imaging/bitmap.h"
#include "imaging/bitmap_of_icon.h"
#include "imaging/icon.h"

namespace vardello {

namespace {

QColor FaceColour(const QWidget* widget) { return widget->palette().color(QPalette::Window); }

// The picture's pixels are the screen's: its device pixel ratio says how many of them make one
// of the window's, so a picture of SystemIconSize fills the frame whatever the scale.
void PaintPicture(QWidget* widget, const QImage& picture) {
    QPainter painter(widget);
    painter.fillRect(widget->rect(), FaceColour(widget));
    if (!picture.isNull()) painter.drawImage(QPointF(0, 0), picture);
}

QSize DeviceSize(const QWidget* widget) { return (QSizeF(widget->size()) * widget->devicePixelRatioF()).toSize(); }

}  // namespace

THintedWidget::THintedWidget(QWidget* parent) : QWidget(parent) {
    pause_.setSingleShot(true);
    pause_.setInterval(HintPause);
    QObject::connect(&pause_, &QTimer::timeout, this, [this] { ShowHint(); });
    setAttribute(Qt::WA_Hover);
    resize(33, 33);
}

void THintedWidget::ShowHint() {
    if (!underMouse()) return;
    shown_ = true;
    QToolTip::showText(QCursor::pos(), hint_, this, rect(), HintHidePause);
}

bool THintedWidget::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter:
        shown_ = false;
        pause_.start();
        break;
    case QEvent::HoverMove:
        // The pause counts from the moment the pointer comes to rest.
        if (!shown_) pause_.start();
        break;
    case QEvent::Leave:
    case QEvent::Hide:
    case QEvent::MouseButtonPress:
        pause_.stop();
        if (shown_) QToolTip::hideText();
        shown_ = event->type() == QEvent::MouseButtonPress;
        break;
    case QEvent::ToolTip:
        // Only our own timing shows the hint.
        return true;
    default:
        break;
    }
    return QWidget::event(event);
}

TIconPreview::TIconPreview(QWidget* parent) : THintedWidget(parent) {}

void TIconPreview::ShowIcon(const TIcon& icon) {
    icon_ = icon;
    picture_ = QImage();
    failed_ = false;
    update();
}

QImage TIconPreview::Picture() {
    const qreal ratio = devicePixelRatioF();
    if (!icon_ || failed_ || (!picture_.isNull() && picture_.devicePixelRatio() == ratio)) return picture_;
    const auto draw = [&] {
        // Drawn the way the bitmap gets it, over the face colour, so transparent parts show it.
        const QSize device = DeviceSize(this);
        picture_ = ImageOf(BitmapOfIcon(*icon_, device.width(), device.height(), 32, FaceColour(this).rgb() & 0xFFFFFF));
        picture_.setDevicePixelRatio(ratio);
    };
    RunReportable(draw, [this](std::exception_ptr error) {
        // Reported once for this icon, outside the painting; the preview stays empty.
        failed_ = true;
        picture_ = QImage();
        QTimer::singleShot(0, [error] { ReportError(error); });
    });
    return picture_;
}

void TIconPreview::paintEvent(QPaintEvent*) noexcept { PaintPicture(this, Picture()); }

TBitmapPreview::TBitmapPreview(QWidget* parent) : THintedWidget(parent) {}

void TBitmapPreview::ShowBitmap(const TBitmap& bitmap) {
    picture_ = ImageOf(bitmap);
    update();
}

void TBitmapPreview::paintEvent(QPaintEvent*) noexcept {
    if (!picture_.isNull()) picture_.setDevicePixelRatio(devicePixelRatioF());
    PaintPicture(this, picture_);
}

QImage ImageOf(const TBitmap& bitmap) {
    if (!bitmap.HasImage()) return {};
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    for (int y = 0; y < bitmap.Height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.Width(); ++x) line[x] = 0xFF000000u | bitmap.PixelRgb(x, y);
    }
    return image;
}

QImage TransparentImageOf(const TIcon& icon) {
    if (icon.Empty()) return {};
    icon.Decode();
    const TIconImage& picture = icon.Image();
    QImage image(picture.Width, picture.Height, QImage::Format_ARGB32);
    for (int y = 0; y < picture.Height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < picture.Width; ++x) {
            const std::uint32_t colour = picture.At(x, y);
            if (picture.HasAlpha) line[x] = colour;
            else line[x] = picture.MaskAt(x, y) ? 0u : 0xFF000000u | (colour & 0xFFFFFFu);
        }
    }
    return image;
}

}  // namespace vardello
