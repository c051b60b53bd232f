// The timeline's own wide integer, for exact products of times.
#pragma once

namespace minihost {

// Times are int32 over uint32, so their cross products need more than 64
// bits.
__extension__ typedef __int128 Int128;

inline Int128 Gcd(Int128 a, Int128 b)
{
    if (a < 0)
        a = -a;
    if (b < 0)
        b = -b;
    while (b != 0) {
        const Int128 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

}  // namespace minihost
