#pragma once

#include <string>

namespace qola::host {

// "<the system's message> (os error <number>)": how a failure reported by the operating system is
// shown to the user.
std::string os_error_text(int error_number);

}  // namespace qola::host
