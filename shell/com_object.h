// The shape shared by the library's two COM classes, the library-wide object
// counter, and the error pair that a COM method turns into its HRESULT.
//
// Threads: every function here may run on any thread at the same time. There are
// no locks: the object counter, every reference count and the installation of a
// weak-reference tear-off are atomic.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

namespace shell_extension {

// {46DE7F78-C29E-4A6C-A1D7-AA3A6C960281}: the class and the command's canonical name.
inline constexpr GUID command_class_id = {
    0x46DE7F78, 0xC29E, 0x4A6C, {0xA1, 0xD7, 0xAA, 0x3A, 0x6C, 0x96, 0x02, 0x81}};

// Live factory and command objects plus outstanding LockServer(TRUE) calls.
extern std::atomic<std::uint32_t> module_object_count;

// Out of memory and faults that leave no sound answer end the host process;
// nothing unwinds across a COM method.
[[noreturn]] void end_process() noexcept;

// Both classes: the identity pointer (IInspectable table), the pointer for the
// class's own interface, and the reference count word. Interface tables take IIDs
// by pointer so that a NULL one can be answered with E_POINTER.
struct ComObject {
    const void* identity_table;
    const void* interface_table;
    // The strong count, or, once a weak reference was asked for, the tear-off
    // that holds the count (see com_server.cpp).
    std::atomic<std::uint64_t> count_word;
};
static_assert(sizeof(ComObject) == 3 * sizeof(void*));

// A new object with count 1; raises module_object_count first.
ComObject* create_com_object(const void* interface_table) noexcept;
ULONG add_reference(ComObject* object) noexcept;
ULONG release_reference(ComObject* object) noexcept;
HRESULT query_interface(ComObject* object, const IID* iid, void** out) noexcept;

inline ComObject* object_from_interface(void* interface_pointer) noexcept {
    return reinterpret_cast<ComObject*>(static_cast<const void**>(interface_pointer) - 1);
}
inline void* interface_pointer(ComObject* object) noexcept { return &object->interface_table; }

// IUnknown entries for the second pointer's table.
HRESULT STDMETHODCALLTYPE interface_query_interface(void* self, const IID* iid, void** out) noexcept;
ULONG STDMETHODCALLTYPE interface_add_ref(void* self) noexcept;
ULONG STDMETHODCALLTYPE interface_release(void* self) noexcept;

// Owns one COM reference.
template <typename T>
class ComReference {
public:
    ComReference() = default;
    explicit ComReference(T* pointer) noexcept : pointer_(pointer) {}
    ComReference(ComReference&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComReference& operator=(ComReference&& other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComReference() {
        if (pointer_) pointer_->Release();
    }
    T* get() const noexcept { return pointer_; }
    T* operator->() const noexcept { return pointer_; }
    T** put() noexcept {
        *this = ComReference();
        return &pointer_;
    }
    explicit operator bool() const noexcept { return pointer_ != nullptr; }

private:
    T* pointer_ = nullptr;
};

// A failure inside a COM method: its HRESULT and, optionally, the error
// information that goes to the thread when the method returns.
struct ComError {
    HRESULT result;
    ComReference<IErrorInfo> information;
};

template <typename T>
using ComResult = std::expected<T, ComError>;

// A failed call's HRESULT, taking over the error information it left on the thread.
ComError error_from_call(HRESULT result) noexcept;
// HRESULT_FROM_WIN32 of the thread's last error, without error information.
ComError error_from_last_error() noexcept;
// An HRESULT carrying a message in its error information; no message, no information.
ComError error_with_message(HRESULT result, std::wstring_view message) noexcept;
// Hands the error information to the thread and gives the HRESULT to return.
HRESULT return_error(ComError error) noexcept;

} // namespace shell_extension
