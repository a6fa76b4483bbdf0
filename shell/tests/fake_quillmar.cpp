// Stands in for quillmar.exe in the shell extension's tests: writes the command
// line it was started with, then each argument, one per line (UTF-16), to
// launches\<process id>.txt beside itself, and exits.
#include <windows.h>
#include <shellapi.h>

#include <string>

int main() {
    wchar_t own_path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, own_path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return 2;
    std::wstring folder(own_path, length);
    folder.resize(folder.find_last_of(L'\\') + 1);
    folder += L"launches\\";
    CreateDirectoryW(folder.c_str(), nullptr);

    std::wstring record = GetCommandLineW();
    record += L'\n';
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) return 3;
    for (int i = 0; i < count; ++i) {
        record += arguments[i];
        record += L'\n';
    }
    LocalFree(arguments);

    // Written under a temporary name, so the test never reads half a record.
    const std::wstring name = folder + std::to_wstring(GetCurrentProcessId());
    const std::wstring partial = name + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 4;
    DWORD written = 0;
    const DWORD bytes = static_cast<DWORD>(record.size() * sizeof(wchar_t));
    const BOOL ok = WriteFile(file, record.data(), bytes, &written, nullptr);
    CloseHandle(file);
    if (!ok || written != bytes) return 5;
    return MoveFileW(partial.c_str(), (name + L".txt").c_str()) ? 0 : 6;
}
