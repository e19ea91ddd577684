#pragma once
// VISA resource expressions: '?' any one character, '*' the preceding item any number of
// times (none included), '+' one or more times, [abc], [a-c] and [^abc] character sets, anything
// else itself. Matching ignores letter case, as VISA's does. Pure.
#include <string_view>

bool MatchResourceExpression(std::string_view expression, std::string_view name);
