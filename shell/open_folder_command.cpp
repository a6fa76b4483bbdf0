// The "Open with Quillmar" command: starts quillmar.exe from this library's folder
// on the one selected folder, without waiting for it.
#include "open_folder_command.h"

#include <shlwapi.h>

#include <array>
#include <vector>

#include "command_line.h"

// The function exported as DllGetClassObject.
extern "C" HRESULT STDAPICALLTYPE get_class_object(const CLSID*, const IID*, void**) noexcept;

namespace shell_extension {
namespace {

// Kept as UTF-8 and converted to a newly allocated UTF-16 string on each request.
constexpr std::string_view title = "Open with Quillmar";
constexpr std::string_view tool_tip = "Open this photo folder in Quillmar";

// Owns a kernel handle.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    // Swapping hands this object's old handle to `other`, whose destructor closes it, so neither
    // handle is lost or closed twice.
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~UniqueHandle() {
        // Both empty values are skipped: null is the default state, and INVALID_HANDLE_VALUE is
        // what CreateFileW returns on failure.
        if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE get() const noexcept { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

// SHStrDupW allocates with CoTaskMemAlloc, the allocator that shell callers expect to free from.
ComResult<LPWSTR> duplicate_for_caller(const std::wstring& text) {
    LPWSTR copy = nullptr;
    const HRESULT result = SHStrDupW(text.c_str(), &copy);
    if (FAILED(result)) return std::unexpected(error_from_call(result));
    return copy;
}

// Ownership of the string passes to the caller through `out`. On failure `out` is not written and
// the error becomes the HRESULT.
HRESULT hand_out(ComResult<LPWSTR> text, LPWSTR* out) {
    if (!text) return return_error(std::move(text.error()));
    *out = *text;
    return S_OK;
}

// With links followed: a directory, and not a name-surrogate reparse point.
bool is_existing_directory(const std::wstring& path) {
    // Access 0 is enough to read attributes, and full sharing avoids conflicts with other users of
    // the folder. Without FILE_FLAG_BACKUP_SEMANTICS, CreateFileW cannot open a directory.
    UniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return false;
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &info, sizeof info)) return false;
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    // A directory may be a reparse point as long as its tag does not mark it as another name for
    // something else. The handle was opened through links, so an ordinary link to a folder has
    // already been resolved.
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || !IsReparseTagNameSurrogate(info.ReparseTag);
}

std::expected<std::wstring, DWORD> system_message(DWORD code) {
    std::array<wchar_t, 2048> buffer{};
    // FORMAT_MESSAGE_IGNORE_INSERTS leaves sequences such as %1 in the text; without it they would
    // call for arguments that are not passed here. The returned length excludes the terminator.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
    if (length == 0) return std::unexpected(GetLastError());
    return std::wstring(buffer.data(), length);
}

// The program's standard handles go to the child as inheritable duplicates.
// Returns false when a duplication fails.
bool duplicate_standard_handles(STARTUPINFOW& startup, std::array<UniqueHandle, 3>& duplicates) {
    constexpr std::array<DWORD, 3> which = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    // Same order as `which`: index i names one stream in both arrays and in `duplicates`.
    std::array<HANDLE*, 3> slots = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    bool any = false;
    for (std::size_t i = 0; i < which.size(); ++i) {
        const HANDLE own = GetStdHandle(which[i]);
        // A process without a console may have no standard handles. Such a stream is skipped and
        // its slot stays null.
        if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
        HANDLE copy = nullptr;
        // TRUE makes the duplicate inheritable while the process's own handle keeps its setting.
        if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
            return false;
        // `duplicates` owns the handle and `startup` only borrows its value, so the array must
        // outlive the CreateProcessW call.
        duplicates[i] = UniqueHandle(copy);
        *slots[i] = copy;
        any = true;
    }
    // The flag makes the child use all three slots, so it is set only when at least one was
    // filled.
    if (any) startup.dwFlags |= STARTF_USESTDHANDLES;
    return true;
}

// The HRESULT is E_FAIL for every code; the code itself survives only in the text, such as "...
// (os error 2)".
ComError start_failure(DWORD code) { return error_with_message(E_FAIL, os_error_text(code, system_message(code))); }

ComResult<void> start_program(const std::wstring& program, const std::wstring& folder) {
    // Not const, because CreateProcessW requires a writable command-line buffer.
    std::wstring command_line = program_command_line(program, folder);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::array<UniqueHandle, 3> duplicates;
    // GetLastError is read before `duplicates` is destroyed, so closing the handles cannot replace
    // the code.
    if (!duplicate_standard_handles(startup, duplicates)) return std::unexpected(start_failure(GetLastError()));
    PROCESS_INFORMATION started{};
    // Naming the program explicitly avoids parsing it out of the command line and searching for
    // it. Handle inheritance must be on for the duplicated standard handles to reach the child.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &startup, &started))
        return std::unexpected(start_failure(GetLastError()));
    // Closing these handles does not end the process; it only gives up this side's references to
    // it.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return {};
}

// ---------------------------------------------------------------- IExplorerCommand

HRESULT STDMETHODCALLTYPE get_title(void*, IShellItemArray*, LPWSTR* name) noexcept {
    if (!name) return E_POINTER;
    return hand_out(to_co_task_wide_string(title), name);
}

HRESULT STDMETHODCALLTYPE get_icon(void*, IShellItemArray*, LPWSTR* icon) noexcept {
    if (!icon) return E_POINTER;
    // The first icon of the program file.
    auto program = program_path_beside_module();
    if (!program) return return_error(std::move(program.error()));
    // The shell's icon form is a path, a comma and an index, for example C:\Q\quillmar.exe,0.
    return hand_out(duplicate_for_caller(*program + L",0"), icon);
}

HRESULT STDMETHODCALLTYPE get_tool_tip(void*, IShellItemArray*, LPWSTR* tip) noexcept {
    if (!tip) return E_POINTER;
    return hand_out(to_co_task_wide_string(tool_tip), tip);
}

HRESULT STDMETHODCALLTYPE get_canonical_name(void*, GUID* name) noexcept {
    if (!name) return E_POINTER;
    *name = command_class_id;
    return S_OK;
}

// Shown for exactly one selected item of any kind; Invoke checks that it is a folder.
HRESULT STDMETHODCALLTYPE get_state(void*, IShellItemArray* items, BOOL, EXPCMDSTATE* state) noexcept {
    if (!state) return E_POINTER;
    *state = ECS_HIDDEN;
    // The state is already hidden at this point, so each early return leaves a valid answer.
    if (!items) return S_OK;
    DWORD count = 0;
    const HRESULT counted = items->GetCount(&count);
    if (FAILED(counted)) {
        error_from_call(counted); // dropped: the command is just not shown
        return S_OK;
    }
    if (count == 1) *state = ECS_ENABLED;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE invoke(void*, IShellItemArray* items, IBindCtx*) noexcept {
    auto opened = open_folder_in_program(items);
    if (!opened) return return_error(std::move(opened.error()));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE get_flags(void*, EXPCMDFLAGS* flags) noexcept {
    if (!flags) return E_POINTER;
    *flags = ECF_DEFAULT;
    return S_OK;
}

// The default flags announce no subcommands, so there is nothing to enumerate, and the out pointer
// is left alone.
HRESULT STDMETHODCALLTYPE enum_sub_commands(void*, IEnumExplorerCommand**) noexcept { return E_NOTIMPL; }

} // namespace

// Initialised by position: the order must match ExplorerCommandTable, which follows the
// interface's binary layout with the three IUnknown slots first. A swapped pair with equal
// signatures would compile and answer the wrong call.
const ExplorerCommandTable explorer_command_table = {
    interface_query_interface, interface_add_ref, interface_release, get_title,
    get_icon,                  get_tool_tip,      get_canonical_name, get_state,
    invoke,                    get_flags,         enum_sub_commands};

ComResult<LPWSTR> to_co_task_wide_string(std::string_view text) noexcept {
    std::wstring wide;
    // MultiByteToWideChar reports a zero input size as an error, so empty text skips conversion
    // and yields an empty allocated string.
    if (!text.empty()) {
        const int size = static_cast<int>(text.size());
        // This first call only measures. MB_ERR_INVALID_CHARS turns malformed UTF-8 into a failure
        // instead of replacement characters, and with an explicit size the result counts no
        // terminator.
        const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
        if (length == 0) return std::unexpected(error_from_last_error());
        wide.resize(static_cast<std::size_t>(length));
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    }
    return duplicate_for_caller(wide);
}

ComResult<std::wstring> program_path_beside_module() noexcept {
    HMODULE module = nullptr;
    // An address inside this library finds its module even though the host process is another
    // program. The reference count is left unchanged, so no FreeLibrary is due.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&get_class_object), &module))
        return std::unexpected(error_from_last_error());
    constexpr DWORD capacity = 32768;
    std::vector<wchar_t> buffer(capacity);
    const DWORD length = GetModuleFileNameW(module, buffer.data(), capacity);
    // A name that fills the buffer was cut.
    if (length == 0 || length >= capacity) return std::unexpected(error_from_last_error());
    auto program = program_path_beside(std::wstring_view(buffer.data(), length));
    // A module path without a folder part is reported as an invalid argument, with no message
    // attached.
    if (!program) return std::unexpected(ComError{E_INVALIDARG, {}});
    return std::move(*program);
}

ComResult<void> open_folder_in_program(IShellItemArray* items) noexcept {
    if (!items) return std::unexpected(ComError{E_POINTER, {}});
    DWORD count = 0;
    if (const HRESULT counted = items->GetCount(&count); FAILED(counted))
        return std::unexpected(error_from_call(counted));
    // Checked again here because get_state only controls what is shown; the selection given to
    // Invoke is judged by itself.
    if (count != 1) return std::unexpected(ComError{E_INVALIDARG, {}});

    ComReference<IShellItem> item;
    if (const HRESULT got = items->GetItemAt(0, item.put()); FAILED(got))
        return std::unexpected(error_from_call(got));
    // Success without an item: nothing to open, and nothing to report.
    if (!item) return {};

    LPWSTR name = nullptr;
    // Items without a file-system path, such as virtual folders, fail here and their own error is
    // passed on.
    if (const HRESULT named = item->GetDisplayName(SIGDN_FILESYSPATH, &name); FAILED(named))
        return std::unexpected(error_from_call(named));
    if (!name) return {};
    // Copied and freed at once, so the returns below have no shell string to release.
    std::wstring folder(name);
    CoTaskMemFree(name);
    // The path rule comes first: a relative name would otherwise be resolved against the host's
    // current directory and might happen to exist.
    if (!is_absolute_path(folder) || !is_existing_directory(folder))
        return std::unexpected(ComError{E_INVALIDARG, {}});
    // Only the copied path is needed from here on, so the item is let go before the program is
    // started.
    item = {};

    auto program = program_path_beside_module();
    if (!program) return std::unexpected(std::move(program.error()));
    return start_program(*program, folder);
}

} // namespace shell_extension
