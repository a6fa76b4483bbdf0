// The open-folder command's text rules, checked directly and against the
// system's own argument parser.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

using shell_extension::is_absolute_path;
using shell_extension::os_error_text;
using shell_extension::program_command_line;
using shell_extension::program_path_beside;
using shell_extension::quote_argument;

// Splits a command line as a started program would see it, with the program as element 0.
std::vector<std::wstring> parsed_arguments(const std::wstring& command_line) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(command_line.c_str(), &count);
    std::vector<std::wstring> out(arguments, arguments + count);
    // The pointer array and its strings share one allocation, so a single LocalFree ends both;
    // `out` has copied the strings by then.
    LocalFree(arguments);
    return out;
}

// `argument` is the raw folder text and `written` the exact form expected on the command line.
struct QuotingCase {
    const wchar_t* argument;
    const wchar_t* written;
};

// The rows cover plain text, blanks, the empty argument, trailing backslashes with and without
// quotes, and backslashes before a quote. In the row with two backslashes before a quote, the two
// become five: two doubled, plus one that escapes the quote.
constexpr QuotingCase quoting_cases[] = {
    {L"C:\\Photos", L"C:\\Photos"},
    {L"D:\\Summer photos", L"\"D:\\Summer photos\""},
    {L"", L"\"\""},
    {L"a\tb", L"\"a\tb\""},
    {L"C:\\Photos\\", L"C:\\Photos\\"},
    {L"C:\\My photos\\", L"\"C:\\My photos\\\\\""},
    {L"C:\\My photos\\\\", L"\"C:\\My photos\\\\\\\\\""},
    {L"say\"hi", L"say\\\"hi"},
    {L"a\\\"b", L"a\\\\\\\"b"},
    {L"two \\\\\"x", L"\"two \\\\\\\\\\\"x\""},
    {L"\\\\server\\share\\Fotos 2024", L"\"\\\\server\\share\\Fotos 2024\""},
    {L"C:\\Bilder\\Sommer \u00e4\u00f6\u00fc \u5199\u771f", L"\"C:\\Bilder\\Sommer \u00e4\u00f6\u00fc \u5199\u771f\""},
};

// Pins the exact spelling, including that text without blanks stays bare even when it ends in a
// backslash.
TEST(ArgumentQuoting, WritesEachCaseByTheRule) {
    for (const auto& c : quoting_cases) EXPECT_EQ(quote_argument(c.argument), c.written) << c.argument;
}

// Checks the same table by its effect: whatever the spelling, the system must read back the
// original text. The program path contains a space, so its own quotes are tested as well.
TEST(ArgumentQuoting, SystemParserGivesBackTheProgramAndExactlyTheFolder) {
    const std::wstring program = L"C:\\Program Files\\Quillmar\\quillmar.exe";
    for (const auto& c : quoting_cases) {
        const auto arguments = parsed_arguments(program_command_line(program, c.argument));
        // Fatal because the lines below index both elements; a folder split at a blank would give
        // three or more.
        ASSERT_EQ(arguments.size(), 2u) << c.argument;
        EXPECT_EQ(arguments[0], program);
        EXPECT_EQ(arguments[1], c.argument);
    }
}

// Shows that the program is quoted even without a space in its path, while the folder is quoted
// only when it needs it.
TEST(ProgramCommandLine, QuotesTheProgramAndAppendsTheFolder) {
    EXPECT_EQ(program_command_line(L"C:\\Q\\quillmar.exe", L"C:\\Photos"), L"\"C:\\Q\\quillmar.exe\" C:\\Photos");
    EXPECT_EQ(program_command_line(L"C:\\Q\\quillmar.exe", L"D:\\Summer photos"),
              L"\"C:\\Q\\quillmar.exe\" \"D:\\Summer photos\"");
}

TEST(AbsolutePath, AcceptsOnlyPrefixedRootedPaths) {
    struct Case {
        const wchar_t* path;
        bool absolute;
    };
    constexpr Case cases[] = {
        {L"C:\\photos", true},
        {L"c:/photos", true},
        {L"C:\\", true},
        {L"\\\\server\\share", true},
        {L"\\\\server\\share\\photos", true},
        {L"\\\\?\\C:\\photos", true},
        {L"\\\\?\\UNC\\server\\share\\photos", true},
        {L"\\\\.\\C:\\photos", true},
        {L"C:photos", false},
        {L"C:", false},
        {L"\\photos", false},
        {L"/photos", false},
        {L"photos", false},
        {L"", false},
        {L"\\\\server", false},
        {L"\\\\server\\", false},
        {L"\\\\", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_absolute_path(c.path), c.absolute) << c.path;
}

// The file name is replaced and the folder kept, also at a drive root and behind a verbatim
// prefix. A bare name or empty text has no folder and gives nothing.
TEST(ProgramPath, IsQuillmarExeInTheLibrarysFolder) {
    EXPECT_EQ(program_path_beside(L"C:\\Program Files\\Quillmar\\quillmar_shell.dll"),
              L"C:\\Program Files\\Quillmar\\quillmar.exe");
    EXPECT_EQ(program_path_beside(L"C:\\quillmar_shell.dll"), L"C:\\quillmar.exe");
    EXPECT_EQ(program_path_beside(L"\\\\?\\D:\\apps\\quillmar_shell.dll"), L"\\\\?\\D:\\apps\\quillmar.exe");
    EXPECT_EQ(program_path_beside(L"quillmar_shell.dll"), std::nullopt);
    EXPECT_EQ(program_path_beside(L""), std::nullopt);
}

TEST(OsErrorText, TrimsTheSystemMessageAndAddsTheCode) {
    EXPECT_EQ(os_error_text(2, std::wstring(L"The system cannot find the file specified.\r\n")),
              L"The system cannot find the file specified. (os error 2)");
    EXPECT_EQ(os_error_text(5, std::wstring(L"Access is denied. \t\r\n \n")), L"Access is denied. (os error 5)");
    // An empty message keeps the separating blank, so the result starts with a space.
    EXPECT_EQ(os_error_text(7, std::wstring(L"")), L" (os error 7)");
}

TEST(OsErrorText, NamesFormatMessageWhenItFailsOrGivesInvalidUtf16) {
    // 1234 is the error being described and 317 the one FormatMessageW failed with; the text must
    // keep them apart.
    EXPECT_EQ(os_error_text(1234, std::unexpected(DWORD{317})),
              L"OS Error 1234 (FormatMessageW() returned error 317) (os error 1234)");
    // Built from single units because a string literal cannot name a lone surrogate with a
    // universal character name.
    const std::wstring lone_surrogate = {L'a', static_cast<wchar_t>(0xD800), L'b'};
    EXPECT_EQ(os_error_text(3, lone_surrogate),
              L"OS Error 3 (FormatMessageW() returned invalid UTF-16) (os error 3)");
    // A valid pair must pass the check and survive trimming: only the newline goes, which leaves
    // the first three units.
    const std::wstring paired = {L'x', static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDCF7), L'\n'};
    EXPECT_EQ(os_error_text(3, paired), std::wstring(paired, 0, 3) + L" (os error 3)");
    // The high half is the last unit, so this reaches the end-of-text test and not the range test
    // on a following unit.
    const std::wstring trailing_high = {L'x', static_cast<wchar_t>(0xDBFF)};
    EXPECT_EQ(os_error_text(3, trailing_high),
              L"OS Error 3 (FormatMessageW() returned invalid UTF-16) (os error 3)");
}

} // namespace
