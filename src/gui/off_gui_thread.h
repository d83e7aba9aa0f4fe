// Blocking calls that must not freeze the window: the keychain may wait for
// the user to unlock it in a prompt of the desktop's, for as long as that
// takes.
#pragma once

#include <QEventLoop>
#include <QMetaObject>

#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace quillora {

/// Runs `work` on a thread of its own and returns its result once it is done.
/// Meanwhile the calling (GUI) thread goes on painting and running timers and
/// posted calls, but takes no user input, so the window stays alive while
/// nothing the user does can come between the call and what follows it.
/// `work` must not throw and must not touch widgets.
template <typename Work>
std::invoke_result_t<Work&> call_off_gui_thread(Work work) {
    using Result = std::invoke_result_t<Work&>;
    QEventLoop loop;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    std::thread worker([&] {
        if constexpr (std::is_void_v<Result>) {
            work();
        } else {
            result.emplace(work());
        }
        // Queued: the loop may not be running yet, and quits once it is.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if constexpr (!std::is_void_v<Result>)
        return std::move(*result);
}

} // namespace quillora
