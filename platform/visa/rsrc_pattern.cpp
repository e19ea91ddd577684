/*
 * Matches a name against a resource expression in two steps. Compile turns the expression into a
 * list of Items, one per character or bracketed set, and folds a following '*' or '+' into the
 * item before it. MatchFrom then walks that list against the name by recursion, backtracking over
 * how many characters each repeated item takes. MatchResourceExpression runs the two in that
 * order, and an expression that does not compile matches nothing.
 */
#include "platform/visa/rsrc_pattern.h"

#include <cctype>
#include <string>
#include <vector>

namespace {

struct Item {
    bool any = false;
    bool negated = false;
    std::string set;  // the characters of a set, or the one literal character
    int minimum = 1;
    bool repeat = false;

    bool Accepts(char ch) const {
        if (any) return true;
        auto fold = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
        bool inSet = false;
        for (size_t i = 0; i < set.size() && !inSet; ++i) {
            // In 'a-c' the '-' joins the characters around it, while a '-' that comes first or
            // last, as in '-a' or 'a-', stays a literal; both ends and the character are folded to
            // lower case before comparing.
            if (i + 2 < set.size() && set[i + 1] == '-') {  // a range such as 0-9
                inSet = fold(ch) >= fold(set[i]) && fold(ch) <= fold(set[i + 2]);
                i += 2;
            } else {
                inSet = fold(set[i]) == fold(ch);
            }
        }
        // A negated set accepts exactly the characters the plain set would refuse.
        return inSet != negated;
    }
};

bool Compile(std::string_view expression, std::vector<Item>* items) {
    for (size_t i = 0; i < expression.size(); ++i) {
        char ch = expression[i];
        if (ch == '*' || ch == '+') {
            // A '*' or '+' with nothing before it, or right after another one as in 'a**', makes
            // the whole expression fail to compile.
            if (items->empty() || items->back().repeat) return false;
            items->back().repeat = true;
            items->back().minimum = ch == '+' ? 1 : 0;
            continue;
        }
        Item item;
        if (ch == '?') {
            item.any = true;
        } else if (ch == '[') {
            size_t close = expression.find(']', i + 1);
            if (close == std::string_view::npos) return false;
            std::string_view body = expression.substr(i + 1, close - i - 1);
            if (!body.empty() && body[0] == '^') {
                item.negated = true;
                body.remove_prefix(1);
            }
            item.set = std::string(body);
            i = close;
        } else {
            item.set = std::string(1, ch);
        }
        items->push_back(item);
    }
    return true;
}

bool MatchFrom(const std::vector<Item>& items, size_t at, std::string_view name, size_t pos) {
    // With no items left only the end of the name matches, so an empty expression matches only an
    // empty name.
    if (at == items.size()) return pos == name.size();
    const Item& item = items[at];
    if (!item.repeat) {
        return pos < name.size() && item.Accepts(name[pos]) &&
               MatchFrom(items, at + 1, name, pos + 1);
    }
    size_t run = 0;
    while (pos + run < name.size() && item.Accepts(name[pos + run])) ++run;
    // Greedy: take runs from the whole run down to the item's minimum. For '?*INSTR' against
    // 'ASRL1::INSTR' the run is 12, and take steps 12, 11 and so on until 7 leaves 'INSTR' for the
    // rest.
    for (size_t take = run + 1; take-- > 0;) {
        if (take < static_cast<size_t>(item.minimum)) break;
        if (MatchFrom(items, at + 1, name, pos + take)) return true;
    }
    return false;
}

}  // namespace

bool MatchResourceExpression(std::string_view expression, std::string_view name) {
    std::vector<Item> items;
    if (!Compile(expression, &items)) return false;
    return MatchFrom(items, 0, name, 0);
}
