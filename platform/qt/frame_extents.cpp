/*
 * Reads the window manager's frame extents from a window's X11 property and watches for changes to
 * it. ReportedFrame asks the server directly and waits for the answer; WatchReportedFrame hangs a
 * TExtentsWatch on the window, which filters the raw xcb events and calls back through a zero
 * timer. Both rest on Connection, which is null on platforms other than xcb, so there neither does
 * anything.
 */
#include "platform/qt/frame_extents.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace vardello {

namespace {

xcb_connection_t* Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t FrameExtentsAtom(xcb_connection_t* connection) {
    // Interned once and kept for the process, so later calls need no round trip. The length leaves
    // out the terminating NUL.
    static xcb_atom_t atom = [connection] {
        static constexpr char name[] = "_NET_FRAME_EXTENTS";
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, sizeof name - 1, name);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }();
    return atom;
}

class TExtentsWatch : public QObject, public QAbstractNativeEventFilter {
public:
    TExtentsWatch(QWidget* window, std::function<void()> changed)
        : QObject(window), window_(window), changed_(std::move(changed)) {
        qApp->installNativeEventFilter(this);
    }
    ~TExtentsWatch() override { qApp->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || !window_) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client; masking it leaves the event code.
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        xcb_connection_t* connection = Connection();
        if (!connection || property->window != window_->internalWinId() ||
            property->atom != FrameExtentsAtom(connection))
            return false;
        // Not from inside Qt's own event handling: the answer moves the window.
        QTimer::singleShot(0, this, [this] { changed_(); });
        return false;
    }

private:
    QPointer<QWidget> window_;
    std::function<void()> changed_;
};

}  // namespace

std::optional<QMargins> ReportedFrame(const QWidget* window) {
    xcb_connection_t* connection = Connection();
    // internalWinId gives 0 instead of creating a native window, as winId would.
    const WId id = window ? window->internalWinId() : 0;
    if (!connection || !id) return std::nullopt;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, xcb_window_t(id), FrameExtentsAtom(connection), XCB_ATOM_CARDINAL, 0, 4);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    // Four 32-bit values make 16 bytes. A property that is not set comes back with type none and
    // fails here too.
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto* extents = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    // Left, right, top, bottom; a hostile or broken value is no frame at all.
    for (int i = 0; i < 4; ++i)
        if (extents[i] > 4096) return std::nullopt;
    // The property orders left, right, top, bottom but QMargins takes left, top, right, bottom: 1,
    // 1, 30, 2 becomes QMargins(1, 30, 1, 2).
    return QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]));
}

void WatchReportedFrame(QWidget* window, std::function<void()> changed) {
    if (!Connection()) return;
    new TExtentsWatch(window, std::move(changed));
}

}  // namespace vardello
