#pragma once
// The desktop's clipboard, plain text only. The program serves what it put there for as long as it
// runs. Any thread: off the main thread each step runs on the main thread, which must be running
// its main loop. Throws std::runtime_error when there is no display.
#include <optional>
#include <string>

namespace orvane {

// The current plain text, or nothing when the clipboard holds none or its owner does not answer
// within 0.5 s.
std::optional<std::string> zwischenablage_lesen();

// Empties the clipboard: afterwards it offers nothing.
void zwischenablage_leeren();

// Empties the clipboard right before a zwischenablage_setzen that follows at once. Where a set
// replaces the whole content in one step anyway (Wayland: a new selection with every type its own),
// it has nothing to do.
void zwischenablage_leeren_vor_setzen();

// Puts `text` on the clipboard as plain text.
void zwischenablage_setzen(const std::string& text);

// In one step on the main thread: puts `neu` there only if the clipboard still holds `erwartet`.
// Answers whether it did.
bool zwischenablage_tauschen(const std::string& erwartet, const std::string& neu);

// Hands the content to a clipboard manager, where one runs, so it outlives the program.
void zwischenablage_uebergeben();

}  // namespace orvane
