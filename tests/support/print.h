// Test helper: readable failure messages for the platform's geometry types.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

#include "platform/types.h"

namespace platform {

inline std::ostream& operator<<(std::ostream& out, const rect& r) {
    return out << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom;
}

inline std::ostream& operator<<(std::ostream& out, const size& s) {
    return out << s.cx << 'x' << s.cy;
}

}  // namespace platform

namespace test_support {

// A rectangle as "left,top,right,bottom", for tables of expected places.
inline std::string show(const platform::rect& r) {
    std::ostringstream out;
    out << r;
    return out.str();
}

}  // namespace test_support
