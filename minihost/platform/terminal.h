// Whether a person is watching: a progress line is drawn only on a terminal.
#pragma once

namespace minihost {

// True when stderr is a terminal.
bool StderrIsTerminal();

}  // namespace minihost
