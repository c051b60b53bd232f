// The Linux library's copy of the registration, in a section of its own so
// that a host can read it from the file without loading the library.
#include "resources/registration_bytes.h"

namespace ondula {
namespace {

__attribute__((section(".ondula_vreg"), used)) constexpr RegistrationBytes RegistrationSection =
    BuildRegistration();

}  // namespace
}  // namespace ondula
