// The compiler folds constant expressions itself and emits code for the others. Random
// expressions are evaluated both ways, once over literals and once over variables holding
// the same values and read through function calls, and must agree: on the value, or on
// failing. This checks the folding, the operators and the allocation of registers together.

#include <gtest/gtest.h>

#include <random>

#include "mod/oxelScript/tests/ScriptTestUtil.h"

namespace {

class TExpressionMaker {
public:
    explicit TExpressionMaker(uint64_t seed) : rng_(seed) {}

    // One expression in two spellings: over literals, and over the variables v0, v1, ...
    void Make(std::string& literal, std::string& variable, std::vector<std::string>& values,
              std::vector<std::string>& types)
    {
        values_ = &values;
        types_ = &types;
        Node(literal, variable, 0);
    }

private:
    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    void Leaf(std::string& literal, std::string& variable)
    {
        static const char* const ints[] = {"0",
                                           "1",
                                           "2",
                                           "3",
                                           "7",
                                           "31",
                                           "32",
                                           "-1",
                                           "-5",
                                           "100",
                                           "255",
                                           "65536",
                                           "2147483647",
                                           "-2147483647",
                                           "13",
                                           "4294967295",
                                           "9223372036854775807"};
        static const char* const reals[] = {"0.5", "1.25", "-2.5", "1e10", "3.0", "0.1"};
        const bool real = Below(6) == 0;
        const std::string value =
            real ? reals[Below(std::size(reals))] : ints[Below(std::size(ints))];
        const size_t index = values_->size();
        values_->push_back(value);
        std::string type = "Double";
        if (!real) {
            const long double v = std::stold(value);
            type = v >= -2147483648.0L && v <= 2147483647.0L ? "Integer" : "Int64";
        }
        types_->push_back(type);
        literal = value.front() == '-' ? "(" + value + ")" : value;
        // Reading through a call puts a frame above the registers of the expression.
        const std::string name = "v" + std::to_string(index);
        variable = Below(3) == 0 ? "Id" + type + "(" + name + ")" : name;
    }

    void Node(std::string& literal, std::string& variable, int depth)
    {
        if (depth > 4 || Below(4) == 0)
            return Leaf(literal, variable);
        static const char* const binary[] = {"+",  "-",   "*",   "div", "mod", "and",
                                             "or", "xor", "shl", "shr", "/"};
        std::string l1, v1, l2, v2;
        switch (Below(9)) {
        case 0:
            Node(l1, v1, depth + 1);
            literal = "-(" + l1 + ")";
            variable = "-(" + v1 + ")";
            return;
        case 1:
            Node(l1, v1, depth + 1);
            literal = "not (" + l1 + ")";
            variable = "not (" + v1 + ")";
            return;
        case 2: {
            static const char* const calls[] = {"Abs", "Sqr"};
            const char* f = calls[Below(2)];
            Node(l1, v1, depth + 1);
            literal = std::string(f) + "(" + l1 + ")";
            variable = std::string(f) + "(" + v1 + ")";
            return;
        }
        case 3: {
            const char* f = Below(2) ? "Min" : "Max";
            Node(l1, v1, depth + 1);
            Node(l2, v2, depth + 1);
            literal = std::string(f) + "(" + l1 + ", " + l2 + ")";
            variable = std::string(f) + "(" + v1 + ", " + v2 + ")";
            return;
        }
        case 4: {
            static const char* const compare[] = {"<", "<=", "=", "<>", ">", ">="};
            const char* op = compare[Below(6)];
            const char* join = Below(2) ? " and " : " or ";
            std::string l3, v3, l4, v4;
            Node(l1, v1, depth + 1);
            Node(l2, v2, depth + 1);
            Node(l3, v3, depth + 1);
            Node(l4, v4, depth + 1);
            literal = "Ord(((" + l1 + ") " + op + " (" + l2 + "))" + join + "((" + l3 + ") " + op +
                      " (" + l4 + ")))";
            variable = "Ord(((" + v1 + ") " + op + " (" + v2 + "))" + join + "((" + v3 + ") " + op +
                       " (" + v4 + ")))";
            return;
        }
        default: {
            const char* op = binary[Below(std::size(binary))];
            Node(l1, v1, depth + 1);
            Node(l2, v2, depth + 1);
            literal = "(" + l1 + " " + op + " " + l2 + ")";
            variable = "(" + v1 + " " + op + " " + v2 + ")";
            return;
        }
        }
    }

    std::mt19937_64 rng_;
    std::vector<std::string>* values_ = nullptr;
    std::vector<std::string>* types_ = nullptr;
};

const char kIdentities[] = "function IdInteger(x: Integer): Integer; begin Result := x end;\n"
                           "function IdInt64(x: Int64): Int64; begin Result := x end;\n"
                           "function IdDouble(x: Double): Double; begin Result := x end;\n";

// The run's outcome: the result, or "error" for a failure at either stage; "type" when the
// expression has no numeric value.
std::string Outcome(const std::string& globals)
{
    if (globals.find("Incompatible types") != std::string::npos ||
        globals.find("Operator not applicable") != std::string::npos)
        return "type";
    if (globals.rfind("[Error]", 0) == 0 || globals.rfind("[Runtime error]", 0) == 0) {
        // What failed must be the arithmetic, not the compiler.
        for (const char* text : {"Division by zero", "Floating point overflow",
                                 "Invalid floating point operation", "Integer constant too large"})
            if (globals.find(text) != std::string::npos)
                return "error";
        return globals;
    }
    // r is declared first.
    return globals.rfind("r=", 0) == 0 ? globals.substr(0, globals.find(' ')) : globals;
}

TEST(ScriptDifferential, FoldedAndComputedExpressionsAgree)
{
    TExpressionMaker maker(12345);
    int compared = 0;
    for (int i = 0; i < 6000; ++i) {
        std::string literal, variable;
        std::vector<std::string> values, types;
        maker.Make(literal, variable, values, types);
        for (const char* resultType : {"Int64", "Double"}) {
            std::string declarations = "var r: " + std::string(resultType) + ";\n";
            std::string assignments;
            for (size_t k = 0; k < values.size(); ++k) {
                declarations += "v" + std::to_string(k) + ": " + types[k] + ";\n";
                assignments += "v" + std::to_string(k) + " := " + values[k] + ";\n";
            }
            const std::string folded =
                Outcome(RunGlobals(declarations + "begin\nr := " + literal + "\nend."));
            const std::string computed =
                Outcome(RunGlobals(declarations + kIdentities + "begin\n" + assignments +
                                   "r := " + variable + "\nend."));
            // Folding stops at the first failing operation, so it may fail before the compiler
            // sees a type error further on; and a constant operation that fails is refused
            // even where short-cut evaluation would never reach it at run time.
            if (folded == "type" || computed == "type" ||
                (folded == "error" && computed != "error"))
                continue;
            ++compared;
            EXPECT_EQ(folded, computed) << literal << "\n" << variable;
            break;
        }
        if (HasFailure())
            break;
    }
    EXPECT_GT(compared, 3000);
}

}  // namespace
