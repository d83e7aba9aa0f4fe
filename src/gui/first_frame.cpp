#include "first_frame.h"

#include <QByteArray>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

namespace quillora {

namespace {

// One watcher per window, a child of it (so it goes with the window). The
// top-level widget receives its first paint event during the paint pass of
// the first expose, before its children paint and before the pass flushes
// the frame to the display; a call queued from there runs once the pass is
// over, i.e. after the frame is out.
class FirstFrameWatcher : public QObject {
  public:
    explicit FirstFrameWatcher(QWidget* window) : QObject(window), window_(window) {
        setObjectName(QStringLiteral("first_frame_watcher"));
        window->installEventFilter(this);
    }

    void add(std::function<void()> work) {
        if (done_) {
            // Already past the first frame: as soon as the loop runs.
            QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
            return;
        }
        waiting_.push_back(std::move(work));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint && !done_) {
            done_ = true;
            window_->removeEventFilter(this);
            QMetaObject::invokeMethod(this, [this] { run_waiting(); }, Qt::QueuedConnection);
        }
        return false;
    }

  private:
    void run_waiting() {
        // Work may add more work or close the window: run a copy, and stop
        // once the window (and this watcher with it) is gone.
        std::vector<std::function<void()>> work;
        work.swap(waiting_);
        QPointer<QObject> alive(this);
        for (auto& item : work) {
            if (!alive)
                return;
            item();
        }
    }

    QWidget* window_;
    bool done_ = false;
    std::vector<std::function<void()>> waiting_;
};

FirstFrameWatcher* watcher_of(QWidget* window) {
    if (auto* found = window->findChild<FirstFrameWatcher*>(QStringLiteral("first_frame_watcher"),
                                                             Qt::FindDirectChildrenOnly))
        return found;
    return new FirstFrameWatcher(window);
}

} // namespace

void after_first_frame(QWidget* window, std::function<void()> work) {
    if (!window || !work)
        return;
    watcher_of(window)->add(std::move(work));
}

void report_first_frame(QWidget* window) {
    const QByteArray mode = qgetenv(FIRST_FRAME_VARIABLE);
    if (mode.isEmpty() || !window)
        return;
    const bool quit = mode == "quit";
    after_first_frame(window, [window, quit] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "first-frame %lld\n",
                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stderr);
        if (quit)
            window->close();
    });
}

} // namespace quillora
