#pragma once
namespace halvex::svc {
// The version the control pipe's "hello" answers.
inline constexpr const char* kServiceVersion = "1.0.0";
}
