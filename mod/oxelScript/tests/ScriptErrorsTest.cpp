// Errors: programs that must not compile, and programs that fail at run time, each with the
// exact message and position.

#include <gtest/gtest.h>

#include "mod/oxelScript/ScriptCompiler.h"
#include "mod/oxelScript/tests/ScriptTestUtil.h"
#include "tech/core/MiscUtils.h"

namespace {

// Pins down the diagnostics of the script compiler and executor by feeding them small programs and
// comparing the text that comes back. Tables pair a program with its expected result; compile
// cases go through CompileErrorOf and run cases through RunGlobals, and since whole strings are
// compared, a changed word, line or column fails the row. Programs built in loops probe the limits
// on nesting and on constant data, where the result is searched for the message instead. Listing
// supports one further check, that two spellings of an else-if chain compile to the same
// instructions and positions.
struct ErrorCase {
    const char* source;
    // Compared whole, position included. A row whose program must be accepted holds "<compiled>",
    // the text CompileErrorOf gives when compilation succeeds.
    const char* message;
};

// When adding rows with byte escapes, mind that C++ reads a hex escape for as long as hex digits
// follow: the space after \x01 ends it, while \x01e would be a single number. Several numeric rows
// sit just past a limit: 9223372036854775808 is the largest Int64 plus one, and 1114112 is
// $10FFFF, the last Unicode code point, plus one. $D800 is below that limit but is a surrogate, so
// it is no character either.
TEST(ScriptCompileErrors, MalformedTextIsAnErrorWithItsPosition)
{
    // Positions are line:column, counted from 1. Text that ends too soon is reported just past its
    // last character, so the nine characters of "begin end" give 1:10. An unterminated string or
    // comment points at its opening, but a broken UTF-8 byte inside a string points at the byte
    // itself: column 30, though the quote is at 27. Where digits are missing after $, 1e or #, the
    // column is the one where they should have stood.
    const ErrorCase cases[] = {
        {"", "[Error] (1:1): BEGIN expected but end of file found"},
        {"begin end", "[Error] (1:10): '.' expected but end of file found"},
        {"var x: Integer begin end.", "[Error] (1:16): ';' expected but BEGIN found"},
        {"begin\n  x := 1\nend.", "[Error] (2:3): Unknown identifier 'x'"},
        {"var s: String;\nbegin s := 'abc\nend.", "[Error] (2:12): Unterminated string"},
        {"begin { never closed\nend.", "[Error] (1:7): Unterminated comment"},
        {"begin (* never closed *\nend.", "[Error] (1:7): Unterminated comment"},
        {"begin @ end.", "[Error] (1:7): Invalid character '@'"},
        {"begin ж end.", "[Error] (1:7): Invalid character 'ж'"},
        {"begin\x01 end.", "<compiled>"},
        {"begin \x7f end.", "[Error] (1:7): Invalid character (code 127)"},
        {"begin\xff end.", "[Error] (1:6): Invalid UTF-8 text"},
        {"var s: String; begin s := 'ab\xd0' end.", "[Error] (1:30): Invalid UTF-8 text"},
        {"var x: Int64; begin x := 9223372036854775808 end.",
         "[Error] (1:26): Integer constant too large"},
        {"var x: Int64; begin x := $10000000000000000 end.",
         "[Error] (1:26): Integer constant too large"},
        {"var x: Int64; begin x := $ end.", "[Error] (1:27): Hexadecimal digits expected"},
        {"var r: Double; begin r := 1e end.", "[Error] (1:29): Exponent digits expected"},
        {"var r: Double; begin r := 1e999 end.", "[Error] (1:27): Real constant out of range"},
        {"var s: String; begin s := #1114112 end.", "[Error] (1:27): Invalid character code"},
        {"var s: String; begin s := #$D800 end.", "[Error] (1:27): Invalid character code"},
        {"var s: String; begin s := # end.", "[Error] (1:28): Character code expected"},
    };
    // EXPECT_EQ does not leave the loop, so one run shows each row that fails, and the streamed
    // source tells which program it was.
    for (const ErrorCase& c : cases)
        EXPECT_EQ(CompileErrorOf(c.source), c.message) << c.source;
}

TEST(ScriptCompileErrors, UnitsOtherThanSystem)
{
    // The column is that of the refused unit's name, not of the uses clause: Classes, second in
    // its list, is reported at 14. The last row shows that unit names ignore case.
    const ErrorCase cases[] = {
        {"uses Math; begin end.", "[Error] (1:6): Unit \"Math\" not found."},
        {"uses System, Classes; begin end.", "[Error] (1:14): Unit \"Classes\" not found."},
        {"program P; uses system; begin end.", "<compiled>"},
    };
    for (const ErrorCase& c : cases)
        EXPECT_EQ(CompileErrorOf(c.source), c.message) << c.source;
}

TEST(ScriptCompileErrors, AnythingOutsideTheLanguageIsNamed)
{
    // Words such as with, try and set have no meaning of their own here, so they are reported like
    // any undeclared name. Constructs the compiler does recognise get their own message, placed at
    // the token that gives them away: the colon of a typed constant at column 8, the inner
    // procedure keyword at 14. A variable initialiser has no special message; after the type a
    // semicolon is simply expected.
    const ErrorCase cases[] = {
        {"begin Writeln('x') end.", "[Error] (1:7): Unknown identifier 'Writeln'"},
        {"begin Randomize end.", "[Error] (1:7): Unknown identifier 'Randomize'"},
        {"var x: Integer; begin with x do end.", "[Error] (1:23): Unknown identifier 'with'"},
        {"begin try except end end.", "[Error] (1:7): Unknown identifier 'try'"},
        {"var p: ^Integer; begin end.", "[Error] (1:8): Invalid character '^'"},
        {"var s: set of Byte; begin end.", "[Error] (1:8): Unknown identifier 'set'"},
        {"type E = (A, B); begin end.", "[Error] (1:10): Type expected but '(' found"},
        {"var x: Integer; begin x := Integer(5) end.",
         "[Error] (1:28): Type casts are not supported"},
        {"procedure P; procedure Q; begin end; begin end; begin end.",
         "[Error] (1:14): Nested routines are not supported"},
        {"procedure P; forward; begin end.",
         "[Error] (1:14): Forward declarations are not supported"},
        {"const X: Integer = 5; begin end.", "[Error] (1:8): Typed constants are not supported"},
        {"var x: Integer = 5; begin end.", "[Error] (1:16): ';' expected but '=' found"},
    };
    for (const ErrorCase& c : cases)
        EXPECT_EQ(CompileErrorOf(c.source), c.message) << c.source;
}

// Names ignore case, which is why field A collides with field a, and variables and types share one
// set of names, so T cannot be both.
TEST(ScriptCompileErrors, TypesAndDeclarations)
{
    // A mismatch in an assignment is reported at the := sign, not at the value: in the first row x
    // is at column 23 and the error at 25. Operator errors likewise point at the operator. A
    // literal of one character has type Char, hence 'Char' and 'Integer' for 'a' + 1. The array
    // limit counts the elements of the dimensions together: 1000 * 1000 * 2 makes 2000000 and is
    // refused though no single range is large. Failing constant arithmetic, such as 1 div 0, is
    // already a compile error.
    const ErrorCase cases[] = {
        {"var x: Integer; begin x := 'ab' end.",
         "[Error] (1:25): Incompatible types: 'Integer' and 'String'"},
        {"var x: Integer; begin x := 1.5 end.",
         "[Error] (1:25): Incompatible types: 'Integer' and 'Double'"},
        {"var c: Char; s: String; begin s := 'ab'; c := s end.",
         "[Error] (1:44): Incompatible types: 'Char' and 'String'"},
        {"var b: Boolean; begin b := 1 end.",
         "[Error] (1:25): Incompatible types: 'Boolean' and 'Integer'"},
        {"var s: String; begin s := 'a' + 1 end.",
         "[Error] (1:31): Operator not applicable to 'Char' and 'Integer'"},
        {"var x: Integer; begin x := 5 div 2.0 end.",
         "[Error] (1:30): Operator not applicable to 'Integer' and 'Double'"},
        {"var b: Boolean; begin b := 'a' < 1 end.",
         "[Error] (1:32): Incompatible types: 'Char' and 'Integer'"},
        {"var b: Boolean; begin b := not 'a' end.",
         "[Error] (1:28): Operator not applicable to 'Char'"},
        {"var x, y: Integer; begin if x then y := 1 end.",
         "[Error] (1:29): Boolean expression expected"},
        {"var x: Integer; begin while x do end.", "[Error] (1:29): Boolean expression expected"},
        {"var x: Integer; x: Double; begin end.", "[Error] (1:17): Duplicate identifier 'x'"},
        {"procedure P(a, a: Integer); begin end; begin end.",
         "[Error] (1:11): Duplicate identifier 'a'"},
        {"var T: Integer; type T = Integer; begin end.",
         "[Error] (1:22): Duplicate identifier 'T'"},
        {"type R = record a: Integer; A: String; end; begin end.",
         "[Error] (1:29): Duplicate identifier 'A'"},
        {"var x: Foo; begin end.", "[Error] (1:8): Unknown identifier 'Foo'"},
        {"var y: Integer; x: y; begin end.", "[Error] (1:20): Type expected but 'y' found"},
        {"var a: array[5..1] of Integer; begin end.",
         "[Error] (1:14): Low bound exceeds high bound"},
        {"var a: array[1..10000000] of Integer; begin end.",
         "[Error] (1:14): Array type too large"},
        {"var a: array[1..1000, 1..1000, 1..2] of Integer; begin end.",
         "[Error] (1:14): Array type too large"},
        {"var a: array[Integer] of Byte; begin end.", "[Error] (1:14): Array type too large"},
        {"var a: array[1..'z'] of Byte; begin end.", "[Error] (1:14): Ordinal constants expected"},
        {"var a: array[1.5..2] of Byte; begin end.", "[Error] (1:14): Ordinal constants expected"},
        {"var n: Integer; a: array[1..n] of Byte; begin end.",
         "[Error] (1:29): Constant expression expected"},
        {"const N = 1 div 0; begin end.", "[Error] (1:13): Division by zero"},
        {"const R = 1 / 0; begin end.", "[Error] (1:13): Division by zero"},
        {"const R = 1e300 * 1e300; begin end.", "[Error] (1:17): Floating point overflow"},
        {"var r: Single; begin r := 1e300 end.", "[Error] (1:24): Floating point overflow"},
        {"var c: Char; begin c := Chr(1114112) end.", "[Error] (1:29): Invalid character code"},
    };
    for (const ErrorCase& c : cases)
        EXPECT_EQ(CompileErrorOf(c.source), c.message) << c.source;
}

// Whether a statement is inside a loop is decided by the text and not by the calls: Continue in P
// is refused although P is called from a while loop.
TEST(ScriptCompileErrors, StatementsCallsAndPlaces)
{
    // Argument count errors have four places. With too few, the column is the closing parenthesis,
    // or the routine's name if there is no list; with too many, it is the comma before the surplus
    // argument, or the argument itself if the routine takes none. Case labels may not overlap even
    // at one value: 1..5 and 5..9 share 5, and the later label is reported. Array types match by
    // declaration, not by spelling: a and b declared together can be assigned to each other, but
    // two separate declarations cannot, so that message shows the same type text twice.
    const ErrorCase cases[] = {
        {"var x: Integer; begin 5 := x end.",
         "[Error] (1:23): Statement expected but integer constant found"},
        {"var x: Integer; begin x end.", "[Error] (1:23): Statement expected but expression found"},
        {"var x: Integer; begin x := 1 y := 2 end.", "[Error] (1:30): ';' expected but 'y' found"},
        {"var x: Integer; begin x := 1 + end.",
         "[Error] (1:32): Expression expected but END found"},
        {"var x: Integer; begin x := Exit end.", "[Error] (1:28): Expression expected"},
        {"begin Break end.", "[Error] (1:7): BREAK or CONTINUE outside of loop"},
        {"procedure P; begin Continue end; begin while True do P end.",
         "[Error] (1:20): BREAK or CONTINUE outside of loop"},
        {"const N = 1; begin N := 2 end.", "[Error] (1:22): Left side cannot be assigned to"},
        {"function F: Integer; begin end; begin F := 1 end.",
         "[Error] (1:41): Left side cannot be assigned to"},
        {"var s: String; begin 'ab'[1] := 'x' end.",
         "[Error] (1:22): Statement expected but string constant found"},
        {"procedure P(var x: Integer); begin end; begin P(1) end.",
         "[Error] (1:49): Variable required"},
        {"procedure P(var x: Integer); begin end; var b: Byte; begin P(b) end.",
         "[Error] (1:62): Types of actual and formal var parameters must be identical"},
        {"procedure P(x: Integer); begin end; begin P end.",
         "[Error] (1:43): Not enough actual parameters"},
        {"procedure P(x: Integer); begin end; begin P(1, 2) end.",
         "[Error] (1:46): Too many actual parameters"},
        {"procedure P(x, y: Integer); begin end; begin P(1) end.",
         "[Error] (1:49): Not enough actual parameters"},
        {"procedure P; begin end; begin P(1) end.", "[Error] (1:33): Too many actual parameters"},
        {"var x: Integer; begin x := Copy('a') end.",
         "[Error] (1:36): Not enough actual parameters"},
        {"var x: Integer; begin x := Length(5) end.", "[Error] (1:35): String or array expected"},
        {"var a: array[1..2] of Integer; begin SetLength(a, 3) end.",
         "[Error] (1:48): String or dynamic array variable expected"},
        {"begin Inc(1) end.", "[Error] (1:11): Variable required"},
        {"var r: Double; begin Inc(r) end.", "[Error] (1:26): Ordinal variable required"},
        {"var r: Double; begin for r := 1 to 2 do end.",
         "[Error] (1:26): Ordinal variable required"},
        {"var x: Integer; begin case x of 1: ; 2, 1: ; end end.",
         "[Error] (1:41): Duplicate case label"},
        {"var x: Integer; begin case x of 1..5: ; 5..9: ; end end.",
         "[Error] (1:41): Duplicate case label"},
        {"var x: Integer; begin case x of 'a': ; end end.",
         "[Error] (1:33): Incompatible types: 'Integer' and 'Char'"},
        {"var r: Double; begin case r of 1: ; end end.", "[Error] (1:27): Ordinal type required"},
        {"type TR = record a: Integer; end; var r: TR; begin r.b := 1 end.",
         "[Error] (1:54): Unknown field 'b'"},
        {"var x: Integer; begin x.y := 1 end.", "[Error] (1:24): Record type required"},
        {"var x: Integer; begin x[1] := 1 end.", "[Error] (1:24): Array type required"},
        {"var a: array[1..3] of Integer; begin a[4] := 1 end.",
         "[Error] (1:40): Constant index out of range"},
        {"var a: array[1..3] of Integer; begin a['x'] := 1 end.",
         "[Error] (1:40): Incompatible types: 'Int64' and 'Char'"},
        {"var s: String; begin s := 'abc'; s[1] := 5 end.",
         "[Error] (1:39): Incompatible types: 'Char' and 'Integer'"},
        {"var a, b: array[1..2] of Integer; begin a := b; b := a end.", "<compiled>"},
        {"var a: array[1..2] of Integer; b: array[1..2] of Integer; begin a := b end.",
         "[Error] (1:67): Incompatible types: 'array[1..2] of Integer' and 'array[1..2] of "
         "Integer'"},
    };
    for (const ErrorCase& c : cases)
        EXPECT_EQ(CompileErrorOf(c.source), c.message) << c.source;
}

// Three kinds of nesting are driven past their limits: parentheses in an expression, blocks in a
// statement, and types built on types. The messages are searched for and not compared whole,
// because the column depends on where the limit falls; the limit may therefore move below these
// depths without breaking the test.
TEST(ScriptCompileErrors, NestingIsLimited)
{
    std::string deep = "var x: Integer; begin x := ";
    for (int i = 0; i < 300; ++i)
        deep += "(";
    deep += "1";
    for (int i = 0; i < 300; ++i)
        deep += ")";
    deep += " end.";
    EXPECT_EQ(CompileErrorOf(deep).substr(0, 9), "[Error] (");
    EXPECT_NE(CompileErrorOf(deep).find("Nesting too deep"), std::string::npos);

    std::string blocks = "begin ";
    for (int i = 0; i < 300; ++i)
        blocks += "begin ";
    // These close the 300 inner blocks; the final "end." closes the outermost one, so the text is
    // well formed and depth is the only thing wrong with it.
    for (int i = 0; i < 300; ++i)
        blocks += "end; ";
    blocks += "end.";
    EXPECT_NE(CompileErrorOf(blocks).find("Nesting too deep"), std::string::npos);

    // T39 is 39 array layers over Integer. With the range 1..1 each layer multiplies the size by
    // one, so the array size limit stays out of the way and only the depth can be refused.
    std::string types = "type T0 = Integer;\n";
    for (int i = 1; i < 40; ++i)
        types += "T" + std::to_string(i) + " = array[1..1] of T" + std::to_string(i - 1) + ";\n";
    types += "begin end.";
    EXPECT_NE(CompileErrorOf(types).find("Type nesting too deep"), std::string::npos);

    // A long flat expression is fine: only nesting is limited.
    std::string flat = "var x: Integer; begin x := 0";
    for (int i = 0; i < 5000; ++i)
        flat += " + 1";
    flat += " end.";
    // RunGlobals gives the globals as name=value, so 5000 proves that each added 1 took part, not
    // merely that the text compiled.
    EXPECT_EQ(RunGlobals(flat), "x=5000");
}

// The code of a program, one instruction a line with its step mark and position.
std::string Listing(const std::string& source)
{
    // A compile error leaves CompileScript as an exception, so this is only for sources that are
    // expected to compile.
    const auto program = oxscript::CompileScript(source);
    std::string out;
    // Code and Positions run in parallel: entry i of one belongs to entry i of the other.
    for (size_t i = 0; i < program->Code.size(); ++i) {
        const oxscript::TInstr& c = program->Code[i];
        const oxscript::TSourcePos& at = program->Positions[i];
        // The braces widen the small fields to the unsigned that %u expects, and would refuse to
        // compile if a field ever became too wide for it.
        out += Format("%u %u %u %u %u %u @%u:%u\n", unsigned{c.Op}, unsigned{c.Step}, unsigned{c.X},
                      c.A, c.B, c.C, at.Line, at.Col);
    }
    return out;
}

// An else-if chain is one statement with many branches, not branches inside each other: far
// longer than the nesting limit it still compiles, to the very code of the chain written with
// nested blocks, and picks its branch.
TEST(ScriptCompileErrors, AnElseIfChainIsNoNesting)
{
    // Builds a chain that compares x with 0, 1, 2 and so on, setting y to ten times the match or
    // to -1. With blocks set, each else opens a begin. That begin stays on the line of its else
    // and the closing ends follow the last assignment, so both spellings keep each statement at
    // the same line and column. Listing prints positions, so moving a begin or an end to a line of
    // its own ahead of other code would make equal code look different.
    const auto chain = [](int branches, int pick, bool blocks) {
        std::string s = "var x, y: Integer;\nbegin\nx := " + std::to_string(pick) + ";\n";
        for (int i = 0; i < branches; ++i)
            s += "if x = " + std::to_string(i) + " then y := " + std::to_string(i * 10) +
                 (blocks ? " else begin\n" : " else\n");
        s += "y := -1";
        // Testing blocks in the loop condition leaves the plain chain without any end; the nested
        // one gets as many as it opened.
        for (int i = 0; blocks && i < branches; ++i)
            s += " end";
        return s + "\nend.";
    };
    // Forty branches are few enough for the nested spelling to compile, which the comparison
    // needs. The next check shows that 150 are too many for it, so the 5000 branches of the plain
    // chain below cannot be passing through the nested route.
    EXPECT_EQ(Listing(chain(40, 0, false)), Listing(chain(40, 0, true)));
    EXPECT_NE(CompileErrorOf(chain(150, 0, true)).find("Nesting too deep"), std::string::npos);

    // The picks cover both ends of the chain and the way out: 4999 matches the last test and gives
    // 49990, while 5000 matches none of 0 to 4999 and falls to the final else.
    const struct {
        int pick;
        const char* globals;
    } picks[] = {{0, "x=0 y=0"}, {1, "x=1 y=10"}, {4999, "x=4999 y=49990"}, {5000, "x=5000 y=-1"}};
    for (const auto& p : picks)
        EXPECT_EQ(RunGlobals(chain(5000, p.pick, false)), p.globals) << p.pick;

    // Each branch's statement still nests: ifs inside thens are limited.
    std::string thens = "var y: Integer; begin ";
    // Here each if is the statement of the one before it, so the depth grows with the count,
    // unlike in an else-if chain.
    for (int i = 0; i < 300; ++i)
        thens += "if y = 0 then ";
    thens += "y := 1 end.";
    EXPECT_NE(CompileErrorOf(thens).find("Nesting too deep"), std::string::npos);
}

TEST(ScriptCompileErrors, FoldedConstantsCannotExplode)
{
    // Each constant doubles the last: the text stays short while the data would grow without end.
    std::string source = "const C0 = 'xxxxxxxxxxxxxxxx';\n";
    // C0 has 16 characters and Ci has 16 * 2^i, so C5 would have 512 and C39 some 8.8 million
    // million. The compiler must therefore refuse while folding, before it has built the large
    // strings. The program body uses none of the constants, so the limit has to hold for the
    // declarations alone.
    for (int i = 1; i < 40; ++i)
        source += "C" + std::to_string(i) + " = C" + std::to_string(i - 1) + " + C" +
                  std::to_string(i - 1) + ";\n";
    source += "begin end.";
    EXPECT_NE(CompileErrorOf(source).find("Constant data too large"), std::string::npos);
}

// Same shape as ErrorCase, but the program must compile and then fail while running.
struct RunCase {
    const char* source;
    // What RunGlobals returns in place of the globals' values when the run fails, compared whole.
    const char* message;
};

// These programs get past the compiler because the failing value sits in a variable or goes
// through a call such as Sqrt or StrToInt; 1 div 0 written with literals would already be refused
// at compile time.
TEST(ScriptRunErrors, ArithmeticIndexesAndConversions)
{
    // Globals start at zero, and several rows rely on it: y is not assigned before 1 mod y, and i
    // is 0 in s[i]. Strings are indexed from 1, so that 0 is out of range, while a dynamic array
    // starts at 0, so length 2 allows only 0 and 1. Zero divided by zero is an invalid operation,
    // not a division by zero. An operator failure points at the operator, a failing call at the
    // routine's name, and a bad index at the index expression.
    const RunCase cases[] = {
        {"var x, y: Integer;\nbegin\n  y := 0;\n  x := 1 div y\nend.",
         "[Runtime error] (4:10): Division by zero"},
        {"var x, y: Int64;\nbegin\n  x := 1 mod y\nend.",
         "[Runtime error] (3:10): Division by zero"},
        {"var r, z: Double;\nbegin\n  r := 1 / z\nend.",
         "[Runtime error] (3:10): Division by zero"},
        {"var r, z: Double;\nbegin\n  r := z / z\nend.",
         "[Runtime error] (3:10): Invalid floating point operation"},
        {"var r: Double;\nbegin\n  r := 1e300;\n  r := r * r\nend.",
         "[Runtime error] (4:10): Floating point overflow"},
        {"var r: Double;\nbegin\n  r := Sqrt(-1)\nend.",
         "[Runtime error] (3:8): Invalid floating point operation"},
        {"var r: Double;\nbegin\n  r := Ln(0)\nend.",
         "[Runtime error] (3:8): Floating point overflow"},
        {"var r: Double;\nbegin\n  r := Exp(1000)\nend.",
         "[Runtime error] (3:8): Floating point overflow"},
        {"var r: Double;\nbegin\n  r := Power(0, -1)\nend.",
         "[Runtime error] (3:8): Division by zero"},
        {"var s: Single; r: Double;\nbegin\n  r := 1e39;\n  s := r\nend.",
         "[Runtime error] (4:5): Floating point overflow"},
        {"var x: Int64;\nbegin\n  x := Trunc(1e30)\nend.",
         "[Runtime error] (3:8): Invalid floating point operation"},
        {"var x: Int64;\nbegin\n  x := Round(-1e19)\nend.",
         "[Runtime error] (3:8): Invalid floating point operation"},
        {"var a: array[1..3] of Integer; i: Integer;\nbegin\n  i := 4;\n  a[i] := 1\nend.",
         "[Runtime error] (4:5): Index out of range (4)"},
        {"var a: array of Integer; x: Integer;\nbegin\n  SetLength(a, 2);\n  x := a[2]\nend.",
         "[Runtime error] (4:10): Index out of range (2)"},
        {"var a: array of Integer;\nbegin\n  a[0] := 1\nend.",
         "[Runtime error] (3:5): Index out of range (0)"},
        {"var s: String; c: Char;\nbegin\n  s := 'ab';\n  c := s[3]\nend.",
         "[Runtime error] (4:10): String index out of range (3)"},
        {"var s: String; i: Integer;\nbegin\n  s[i] := 'x'\nend.",
         "[Runtime error] (3:5): String index out of range (0)"},
        {"var x: Integer;\nbegin\n  x := StrToInt('12a')\nend.",
         "[Runtime error] (3:8): '12a' is not a valid integer value"},
        {"var x: Integer;\nbegin\n  x := StrToInt('2147483648')\nend.",
         "[Runtime error] (3:8): '2147483648' is not a valid integer value"},
        {"var r: Double;\nbegin\n  r := StrToFloat('1,2,3')\nend.",
         "[Runtime error] (3:8): '1,2,3' is not a valid floating point value"},
        {"var r: Double;\nbegin\n  r := StrToFloat('inf')\nend.",
         "[Runtime error] (3:8): 'inf' is not a valid floating point value"},
        {"var i: Integer; c: Char;\nbegin\n  i := -1;\n  c := Chr(i)\nend.",
         "[Runtime error] (4:8): Invalid character code (-1)"},
        {"var c: Char;\nbegin\n  c := Chr(1114111);\n  Inc(c)\nend.",
         "[Runtime error] (4:3): Invalid character code (1114112)"},
        {"var a: array of Integer; n: Integer;\nbegin\n  n := -1;\n  SetLength(a, n)\nend.",
         "[Runtime error] (4:3): Invalid array length (-1)"},
    };
    for (const RunCase& c : cases)
        EXPECT_EQ(RunGlobals(c.source), c.message) << c.source;
}

TEST(ScriptRunErrors, ErrorEndsTheRunWithItsText)
{
    // The script's own message follows the usual prefix and position, with its Cyrillic text
    // unchanged. The result holds no globals, so values assigned before the error are not
    // reported.
    EXPECT_EQ(
        RunGlobals("var x: Integer;\nbegin\n  x := 1;\n  Error('нет решения');\n  x := 2\nend."),
        "[Runtime error] (4:3): нет решения");
    // An error inside a routine is reported where it happened.
    EXPECT_EQ(RunGlobals("function F(d: Integer): Integer;\nbegin\n  Result := 10 div d\nend;\n"
                         "var x: Integer;\nbegin\n  x := F(0)\nend."),
              "[Runtime error] (3:16): Division by zero");
}

}  // namespace
