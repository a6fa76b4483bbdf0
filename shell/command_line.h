// Pure text rules of the open-folder command: argument quoting, the program's
// command line, path checks and the text of an operating-system error. No system
// calls, so the test program links them directly.
#pragma once

#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace shell_extension {

// Quotes one argument so that the standard Windows argument parser
// (CommandLineToArgvW, the C runtime) gives it back unchanged.
std::wstring quote_argument(std::wstring_view argument);

// The quoted program path, one space and the folder as one argument.
std::wstring program_command_line(std::wstring_view program_path, std::wstring_view folder);

// True for a path with a prefix and a root: C:\x, \\server\share\x, \\?\..., \\.\...
// False for drive-relative (C:x), rooted-without-drive (\x) and relative paths.
bool is_absolute_path(std::wstring_view path);

// "quillmar.exe" in the folder that holds module_path; nothing when the path
// has no folder part.
std::optional<std::wstring> program_path_beside(std::wstring_view module_path);

// True unless the text holds an unpaired surrogate.
bool is_valid_utf16(std::wstring_view text);

// "{message} (os error {code})". `system_message` is FormatMessageW's raw output,
// or the error FormatMessageW itself failed with.
std::wstring os_error_text(DWORD code, const std::expected<std::wstring, DWORD>& system_message);

} // namespace shell_extension
