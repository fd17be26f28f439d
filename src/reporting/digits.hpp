// Digits as Python's str.isdigit() counts them: decimal digits and the other digit characters
// of Unicode (superscripts, circled and other compatibility digits).
#pragma once

namespace quvenor::reporting {

bool is_digit(char32_t c);

}  // namespace quvenor::reporting
