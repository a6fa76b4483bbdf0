// The "Open with Quillmar" command: the IExplorerCommand table of the command
// object and the helpers behind it. Every function may run on any thread; none
// keeps state between calls.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <string>
#include <string_view>

#include "com_object.h"

namespace shell_extension {

struct ExplorerCommandTable {
    HRESULT(STDMETHODCALLTYPE* query_interface)(void*, const IID*, void**) noexcept;
    ULONG(STDMETHODCALLTYPE* add_ref)(void*) noexcept;
    ULONG(STDMETHODCALLTYPE* release)(void*) noexcept;
    HRESULT(STDMETHODCALLTYPE* get_title)(void*, IShellItemArray*, LPWSTR*) noexcept;
    HRESULT(STDMETHODCALLTYPE* get_icon)(void*, IShellItemArray*, LPWSTR*) noexcept;
    HRESULT(STDMETHODCALLTYPE* get_tool_tip)(void*, IShellItemArray*, LPWSTR*) noexcept;
    HRESULT(STDMETHODCALLTYPE* get_canonical_name)(void*, GUID*) noexcept;
    HRESULT(STDMETHODCALLTYPE* get_state)(void*, IShellItemArray*, BOOL, EXPCMDSTATE*) noexcept;
    HRESULT(STDMETHODCALLTYPE* invoke)(void*, IShellItemArray*, IBindCtx*) noexcept;
    HRESULT(STDMETHODCALLTYPE* get_flags)(void*, EXPCMDFLAGS*) noexcept;
    HRESULT(STDMETHODCALLTYPE* enum_sub_commands)(void*, IEnumExplorerCommand**) noexcept;
};

// The second pointer's table of OpenFolderCommand.
extern const ExplorerCommandTable explorer_command_table;

// A copy of the UTF-8 text for the caller, who frees it with CoTaskMemFree.
ComResult<LPWSTR> to_co_task_wide_string(std::string_view text) noexcept;

// "quillmar.exe" beside this library's file, worked out anew on every call.
ComResult<std::wstring> program_path_beside_module() noexcept;

// The body of Invoke: starts the program on the one selected folder and returns
// as soon as it has been started.
ComResult<void> open_folder_in_program(IShellItemArray* items) noexcept;

} // namespace shell_extension
