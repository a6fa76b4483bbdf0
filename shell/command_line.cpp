// Pure text rules of the open-folder command (see command_line.h).
#include "command_line.h"

#include <cwchar>

namespace shell_extension {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// ASCII letters only, so a drive test does not depend on the locale.
bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Twenty-four characters are ample: a 32-bit unsigned long needs at most ten digits and the
// terminator.
std::wstring decimal(unsigned long value) {
    wchar_t buffer[24];
    std::swprintf(buffer, std::size(buffer), L"%lu", value);
    return buffer;
}

// Length of the component at the start of `rest`, up to the next separator.
std::size_t component_length(std::wstring_view rest) {
    // An empty `rest`, or one that starts with a separator, gives 0; one without a separator gives
    // its whole size.
    std::size_t length = 0;
    while (length < rest.size() && !is_separator(rest[length])) ++length;
    return length;
}

} // namespace

std::wstring quote_argument(std::wstring_view argument) {
    // An empty argument needs quotes or it would vanish from the command line. A quote character
    // alone does not force them, as escaping is enough.
    const bool quoted = argument.empty() || argument.find_first_of(L" \t") != std::wstring_view::npos;
    std::wstring out;
    if (quoted) out += L'"';
    // Length of the backslash run directly before the current character; the parser treats
    // backslashes specially only before a quote.
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            out += c;
            continue;
        }
        // The run is already written once, so run + 1 more gives 2n + 1: one backslash before a
        // quote becomes three, read back as one backslash and a literal quote.
        if (c == L'"') out.append(backslashes + 1, L'\\');
        backslashes = 0;
        out += c;
    }
    if (quoted) {
        // The closing quote must not be taken as escaped by a trailing run.
        out.append(backslashes, L'\\');
        out += L'"';
    }
    return out;
}

std::wstring program_command_line(std::wstring_view program_path, std::wstring_view folder) {
    // The program path is quoted without escaping, because the parser reads the first argument up
    // to the next quote and takes its backslashes literally.
    std::wstring line = L"\"";
    line += program_path;
    line += L"\" ";
    line += quote_argument(folder);
    return line;
}

bool is_absolute_path(std::wstring_view path) {
    // A drive prefix decides the answer here, so C:photos and a bare C: end as false and never
    // reach the share rules.
    if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == L':')
        return path.size() >= 3 && is_separator(path[2]);
    if (path.size() < 2 || path[0] != L'\\' || path[1] != L'\\') return false;
    // Verbatim (\\?\) and device (\\.\) prefixes are rooted by themselves.
    if (path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\') return true;
    std::wstring_view rest = path.substr(2);
    const std::size_t server = component_length(rest);
    // For \\server the component is all of `rest`, so no share follows. With a separator present,
    // server + 1 is at most rest.size(), which substr accepts.
    if (server == 0 || server == rest.size()) return false;
    return component_length(rest.substr(server + 1)) > 0;
}

std::optional<std::wstring> program_path_beside(std::wstring_view module_path) {
    // Trailing separators are skipped first, so the last component is a name and not an empty
    // piece.
    const std::size_t end = module_path.find_last_not_of(L"\\/");
    if (end == std::wstring_view::npos) return std::nullopt;
    const std::size_t separator = module_path.substr(0, end + 1).find_last_of(L"\\/");
    if (separator == std::wstring_view::npos) return std::nullopt;
    // Keeping the separator means the root folder (C:\) gets no second one.
    std::wstring program(module_path.substr(0, separator + 1));
    program += L"quillmar.exe";
    return program;
}

bool is_valid_utf16(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The end test comes first, so text[i + 1] is not read past the last unit.
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
            continue;
        }
        // Low halves of valid pairs were skipped above, so one met here has no partner.
        if (c >= 0xDC00 && c <= 0xDFFF) return false;
    }
    return true;
}

std::wstring os_error_text(DWORD code, const std::expected<std::wstring, DWORD>& system_message) {
    std::wstring message;
    if (!system_message) {
        message = L"OS Error " + decimal(code) + L" (FormatMessageW() returned error " +
                  decimal(system_message.error()) + L")";
    } else if (!is_valid_utf16(*system_message)) {
        message = L"OS Error " + decimal(code) + L" (FormatMessageW() returned invalid UTF-16)";
    } else {
        message = *system_message;
        const std::size_t end = message.find_last_not_of(L"\t\r\n ");
        // A message of nothing but blanks, or an empty one, has no last character to keep and
        // becomes empty.
        message.resize(end == std::wstring::npos ? 0 : end + 1);
    }
    return message + L" (os error " + decimal(code) + L")";
}

} // namespace shell_extension
