// The registration record a host reads from the library before it runs any
// of its code, built at compile time from the one list below. The Windows
// DLL carries these bytes as its "VREG" resource; the Linux library carries
// them in the ELF section ".ondula_vreg".
#ifndef ONDULA_RESOURCES_REGISTRATION_BYTES_H
#define ONDULA_RESOURCES_REGISTRATION_BYTES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "setup/version.h"

namespace ondula {

inline constexpr size_t RegistrationSize = 314;
using RegistrationBytes = std::array<uint8_t, RegistrationSize>;

namespace registration_detail {

// Reached only when the list below does not fit its lengths; in a constant
// expression that stops the build.
inline void DoesNotFit() {}

class Writer {
public:
    constexpr Writer(uint16_t format, uint32_t second, uint32_t count)
    {
        Put16(format);
        Put32(second);
        Put32(count);
    }

    // A four-character code: the 32-bit number whose top byte is the first
    // character, so "eFKT" lies in the file as "TKFe".
    constexpr void Code(std::string_view key, std::string_view code)
    {
        Begin(key, 4);
        Put32(FourCC(code));
        End();
    }
    constexpr void Word32(std::string_view key, uint32_t value)
    {
        Begin(key, 4);
        Put32(value);
        End();
    }
    constexpr void Word16(std::string_view key, uint16_t value)
    {
        Begin(key, 2);
        Put16(value);
        End();
    }
    // One length byte, the characters, zeros up to the stated length.
    constexpr void Counted(std::string_view key, uint32_t length, std::string_view text)
    {
        if (text.size() > 255 || text.size() + 1 > length)
            DoesNotFit();
        Begin(key, length);
        Put8(static_cast<uint8_t>(text.size()));
        for (char c : text)
            Put8(static_cast<uint8_t>(c));
        End();
    }
    // The characters and at least one zero, zeros up to the stated length.
    constexpr void ZeroTerminated(std::string_view key, uint32_t length, std::string_view text)
    {
        if (text.size() + 1 > length)
            DoesNotFit();
        Begin(key, length);
        for (char c : text)
            Put8(static_cast<uint8_t>(c));
        End();
    }

    constexpr RegistrationBytes Finish() const
    {
        if (at_ != RegistrationSize)
            DoesNotFit();
        return bytes_;
    }

private:
    static constexpr uint32_t FourCC(std::string_view code)
    {
        if (code.size() != 4)
            DoesNotFit();
        uint32_t value = 0;
        for (char c : code)
            value = value << 8 | static_cast<uint8_t>(c);
        return value;
    }
    constexpr void Begin(std::string_view key, uint32_t length)
    {
        Put32(FourCC("Q7XK"));  // vendor code
        Put32(FourCC(key));
        Put32(0);  // identifier
        Put32(length);
        data_start_ = at_;
        data_end_ = at_ + length;
    }
    // Zeros to the stated length, then fill to a multiple of 4 counted from
    // the data's start (not from the record's: after the 10-byte header every
    // property begins 2 bytes past a multiple of 4).
    constexpr void End()
    {
        if (at_ > data_end_)
            DoesNotFit();
        while (at_ < data_end_)
            Put8(0);
        while ((at_ - data_start_) % 4 != 0)
            Put8(0);
    }
    constexpr void Put8(uint8_t value)
    {
        if (at_ >= RegistrationSize)
            DoesNotFit();
        bytes_[at_++] = value;
    }
    constexpr void Put16(uint16_t value)
    {
        Put8(static_cast<uint8_t>(value));
        Put8(static_cast<uint8_t>(value >> 8));
    }
    constexpr void Put32(uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            Put8(static_cast<uint8_t>(value >> shift));
    }

    RegistrationBytes bytes_{};
    size_t at_ = 0;
    size_t data_start_ = 0;
    size_t data_end_ = 0;
};

}  // namespace registration_detail

consteval RegistrationBytes BuildRegistration()
{
    registration_detail::Writer w(1, 0, 11);
    w.Code("kind", "eFKT");
    w.Counted("name", 36, "$$$/KV/Effect/Name/Ondula=Ondula");
    w.Counted("catg", 40, "$$$/KV/Effect/Category/Distort=Distort");
    w.ZeroTerminated("8664", 12, "EffectMain");
    w.Word32("ePVR", 2);
    w.Word32("eSVR", 13);
    w.Word32("eVER", OndulaVersionWord);
    w.Word16("eINF", 0);
    w.Word32("eGLO", OndulaCapabilityFlags);
    w.Counted("eMNA", 12, "QVNT Ondula");
    w.Word32("kvFL", 0);
    return w.Finish();
}

inline constexpr RegistrationBytes Registration = BuildRegistration();

}  // namespace ondula

#endif
