// Any bytes, read as a plug-in file: the reader answers with a registration
// or a one-line error, and never reads outside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "minihost/loader/registration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    minihost::Registration registration;
    minihost::Failure failure;
    if (minihost::ReadRegistrationFromBytes(std::span<const uint8_t>(data, size), "fuzz",
                                            &registration, &failure)) {
        minihost::CheckRegistration(registration, &failure);
        (void)minihost::DescribeRegistration(registration, true);
    } else if (failure.kind != minihost::FailureKind::Plugin || failure.message.empty() ||
               failure.message.find('\n') != std::string::npos) {
        std::abort();  // every refusal is the loader's, in one line
    }
    return 0;
}
