#pragma once
// Fixed error values of the GEM definitions, compared by identity (also when wrapped).

#include "base/error.hpp"

namespace vorn::defined {

inline constexpr base::ErrorIdentity ErrInvalidHeaderLength{"invalid header length, should be 10 bytes"};
inline constexpr base::ErrorIdentity ErrInvalidPType{"invalid PType, should be 0 for SECS-II message"};
inline constexpr base::ErrorIdentity ErrInvalidControlMsgSType{
    "invalid SType for control message, should be in range of [1, 9]"};
inline constexpr base::ErrorIdentity ErrInvalidSystemBytes{"invalid system bytes, length is not 4"};
inline constexpr base::ErrorIdentity ErrInvalidTransition{"invalid state transition"};

}  // namespace vorn::defined
