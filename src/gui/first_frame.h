// The moment a window's first frame has been painted, for work that the
// first frame does not show (it runs after it, so the window appears at
// once) and for timing the start-up from outside.
//
// Depends on Qt only, so that bench/ can build the same observation into a
// bare window and the two are measured alike.
#pragma once

#include <functional>

class QWidget;

namespace quillora {

/// Runs `work` once on the GUI thread, right after `window`'s first frame
/// has been painted and handed to the display: queued from the window's
/// first paint event, so it runs once that paint pass (which flushes the
/// frame) has returned. Calls made before the window shows run in the order
/// they were made. Nothing runs if the window is destroyed first.
void after_first_frame(QWidget* window, std::function<void()> work);

/// Name of the environment variable that asks for report_first_frame().
inline constexpr const char* FIRST_FRAME_VARIABLE = "QUILLORA_FIRST_FRAME";

/// When QUILLORA_FIRST_FRAME is set: after `window`'s first frame, writes
/// "first-frame <ns>" (CLOCK_MONOTONIC, nanoseconds) as one line to
/// standard error; the value "quit" then also closes the window. Does
/// nothing otherwise. Call it before anything else is queued with
/// after_first_frame on that window, so the time is taken first.
void report_first_frame(QWidget* window);

} // namespace quillora
