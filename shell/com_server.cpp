// The in-process COM server: the two exports, the object counter, reference
// counting with weak-reference tear-offs, QueryInterface with the free-threaded
// marshaler, IInspectable, the class factory and the error pair.
//
// Threads: the file manager may call anything here on any thread at the same time.
// No locks: the counters are atomics, and a tear-off is installed with one
// compare-exchange on the object's count word.

#include <windows.h>

#include <inspectable.h>
#include <objidl.h>

#include <cstdint>
#include <new>

#include "com_object.h"
#include "open_folder_command.h"

namespace shell_extension {

// Zero lets DllCanUnloadNow answer S_OK. Tear-offs and marshalers do not raise it themselves; a
// marshaler counts through the strong reference it holds on its object.
std::atomic<std::uint32_t> module_object_count{0};

namespace {

constexpr GUID iid_unknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID iid_inspectable = {0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
constexpr GUID iid_agile_object = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
constexpr GUID iid_class_factory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID iid_explorer_command = {0xA08CE4D0, 0xFA25, 0x44AB, {0xB5, 0x7C, 0xC7, 0xB1, 0xC3, 0x23, 0xE0, 0xB9}};
constexpr GUID iid_marshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID iid_weak_reference_source = {0x00000038, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID iid_weak_reference = {0x00000037, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Whole 128-bit comparison.
bool same_guid(const GUID& a, const GUID& b) { return IsEqualGUID(a, b) != 0; }

// Moves the value to the heap; the result is never null, since a failed allocation ends the
// process.
template <typename T>
T* allocate_or_end(T&& value) noexcept {
    T* object = new (std::nothrow) T(std::move(value));
    if (!object) end_process();
    return object;
}

// Counts are kept in 64 bits while AddRef and Release report 32, so 2^32 + 1 is reported as 1.
// Decisions to destroy use the full value, not this one.
ULONG narrow_count(std::uint64_t count) { return static_cast<ULONG>(count); }

// ---------------------------------------------------------------- weak references

struct WeakReferenceSourceTable {
    // Callers reach these entries by position: the three of IUnknown come first, then the
    // interface's own in the order COM fixes. The same holds for the tables below.
    HRESULT(STDMETHODCALLTYPE* query_interface)(void*, const IID*, void**) noexcept;
    ULONG(STDMETHODCALLTYPE* add_ref)(void*) noexcept;
    ULONG(STDMETHODCALLTYPE* release)(void*) noexcept;
    HRESULT(STDMETHODCALLTYPE* get_weak_reference)(void*, void**) noexcept;
};

struct WeakReferenceTable {
    HRESULT(STDMETHODCALLTYPE* query_interface)(void*, const IID*, void**) noexcept;
    ULONG(STDMETHODCALLTYPE* add_ref)(void*) noexcept;
    ULONG(STDMETHODCALLTYPE* release)(void*) noexcept;
    HRESULT(STDMETHODCALLTYPE* resolve)(void*, const IID*, void**) noexcept;
};

// Once installed, holds the object's strong count; the object itself holds one
// weak reference, dropped when it is destroyed.
struct WeakReferenceTearOff {
    // Must stay the first member: the tear-off's own address is handed out as the weak reference
    // source, and tear_off_from_source casts it back unadjusted.
    const WeakReferenceSourceTable* source_table;
    // Must directly follow source_table: this member's address is the weak reference pointer, and
    // tear_off_from_reference steps back one pointer from it.
    const WeakReferenceTable* reference_table;
    std::atomic<std::uint64_t> strong;
    // Handed-out weak references plus one for the object itself; the tear-off is deleted when this
    // reaches zero.
    std::atomic<std::uint64_t> weak;
    // Holds no reference, so it may be followed only while strong is above zero.
    ComObject* object;

    // Atomics cannot be moved, so their values are loaded and stored anew. allocate_or_end needs
    // this to bring a temporary to the heap, before another thread can see it.
    WeakReferenceTearOff(WeakReferenceTearOff&& other) noexcept
        : source_table(other.source_table), reference_table(other.reference_table),
          strong(other.strong.load()), weak(other.weak.load()), object(other.object) {}
    WeakReferenceTearOff(const WeakReferenceSourceTable* source, const WeakReferenceTable* reference,
                         std::uint64_t strong_count, ComObject* owner) noexcept
        : source_table(source), reference_table(reference), strong(strong_count), weak(1), object(owner) {}
};

// A count word with the top bit set holds a tear-off's address shifted right by
// one; counts never come near 2^63 and user-mode addresses are even.
constexpr std::uint64_t tear_off_flag = std::uint64_t{1} << 63;

bool holds_tear_off(std::uint64_t word) { return (word & tear_off_flag) != 0; }

// The left shift pushes the flag out and restores the address: 0x8000000000000800 gives 0x1000.
WeakReferenceTearOff* tear_off_of(std::uint64_t word) {
    return reinterpret_cast<WeakReferenceTearOff*>(static_cast<std::uintptr_t>(word << 1));
}

// The shift drops the address's lowest bit, which is zero, and frees the top bit for the flag:
// 0x1000 becomes 0x800, then 0x8000000000000800.
std::uint64_t word_for(WeakReferenceTearOff* tear_off) {
    return (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(tear_off)) >> 1) | tear_off_flag;
}

WeakReferenceTearOff* tear_off_from_source(void* self) { return static_cast<WeakReferenceTearOff*>(self); }

WeakReferenceTearOff* tear_off_from_reference(void* self) {
    return reinterpret_cast<WeakReferenceTearOff*>(static_cast<const void**>(self) - 1);
}

// Acquire-release order lets the thread that deletes see what the others wrote before they dropped
// their shares.
void release_weak(WeakReferenceTearOff* tear_off) {
    if (tear_off->weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete tear_off;
}

void on_object_destroyed() { module_object_count.fetch_sub(1, std::memory_order_acq_rel); }

void destroy_object(ComObject* object) {
    // Read before the delete, because the word lives inside the object and the tear-off it may
    // name is needed afterwards.
    const std::uint64_t word = object->count_word.load(std::memory_order_acquire);
    delete object;
    // Gives up the object's own share. While weak references are out the tear-off stays with a
    // strong count of zero, so weak_resolve can still tell that the object is gone.
    if (holds_tear_off(word)) release_weak(tear_off_of(word));
    // Comes last, since from a count of zero on DllCanUnloadNow tells the host that this code may
    // be unloaded.
    on_object_destroyed();
}

HRESULT STDMETHODCALLTYPE source_query_interface(void* self, const IID* iid, void** out) noexcept {
    return query_interface(tear_off_from_source(self)->object, iid, out);
}
// The source pointer has no count of its own: its references are strong references to the object.
ULONG STDMETHODCALLTYPE source_add_ref(void* self) noexcept {
    return add_reference(tear_off_from_source(self)->object);
}
ULONG STDMETHODCALLTYPE source_release(void* self) noexcept {
    return release_reference(tear_off_from_source(self)->object);
}
HRESULT STDMETHODCALLTYPE source_get_weak_reference(void* self, void** out) noexcept {
    if (!out) return E_POINTER;
    WeakReferenceTearOff* tear_off = tear_off_from_source(self);
    // The caller's strong reference keeps the object alive and with it the object's weak share, so
    // weak is at least 1 before this.
    tear_off->weak.fetch_add(1, std::memory_order_relaxed);
    *out = &tear_off->reference_table;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE weak_query_interface(void* self, const IID* iid, void** out) noexcept {
    if (!iid || !out) return E_POINTER;
    // A weak reference has its own identity: it answers for itself here and does not lead to the
    // object, which is reached through weak_resolve.
    if (!same_guid(*iid, iid_unknown) && !same_guid(*iid, iid_weak_reference)) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    tear_off_from_reference(self)->weak.fetch_add(1, std::memory_order_relaxed);
    *out = self;
    return S_OK;
}
ULONG STDMETHODCALLTYPE weak_add_ref(void* self) noexcept {
    return narrow_count(tear_off_from_reference(self)->weak.fetch_add(1, std::memory_order_relaxed) + 1);
}
ULONG STDMETHODCALLTYPE weak_release(void* self) noexcept {
    WeakReferenceTearOff* tear_off = tear_off_from_reference(self);
    const std::uint64_t left = tear_off->weak.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // Zero can come only after destroy_object has given up the object's share, so the object no
    // longer exists here.
    if (left == 0) delete tear_off;
    return narrow_count(left);
}
HRESULT STDMETHODCALLTYPE weak_resolve(void* self, const IID* iid, void** out) noexcept {
    if (!iid || !out) return E_POINTER;
    WeakReferenceTearOff* tear_off = tear_off_from_reference(self);
    std::uint64_t strong = tear_off->strong.load(std::memory_order_relaxed);
    // Raises strong only from a non-zero value; a plain add could take 0 to 1 on an object already
    // being destroyed. If strong was read as 2 but has dropped to 1, the exchange fails, reloads 1
    // and tries 1 to 2.
    do {
        // An object that is gone is not an error: the caller gets S_OK and a null pointer.
        if (strong == 0) {
            *out = nullptr;
            return S_OK;
        }
    } while (!tear_off->strong.compare_exchange_weak(strong, strong + 1, std::memory_order_acquire,
                                                      std::memory_order_relaxed));
    // The reference taken above keeps the object alive during the query. From a strong count of 1
    // it is 2 here, 3 after a successful query for the object's own interface and 2 after the
    // release; a failed query ends at 1 again.
    const HRESULT result = query_interface(tear_off->object, iid, out);
    release_reference(tear_off->object);
    return result;
}

constexpr WeakReferenceSourceTable weak_reference_source_table = {
    source_query_interface, source_add_ref, source_release, source_get_weak_reference};
constexpr WeakReferenceTable weak_reference_table = {weak_query_interface, weak_add_ref, weak_release,
                                                     weak_resolve};

// The handed-out pointer counts as one strong reference.
void* weak_reference_source(ComObject* object) {
    std::uint64_t word = object->count_word.load(std::memory_order_acquire);
    WeakReferenceTearOff* made = nullptr;
    // Ends with the object's one tear-off, whoever installed it. A failed exchange reloads `word`,
    // so the next round sees either the new plain count or another thread's tear-off.
    for (;;) {
        if (holds_tear_off(word)) {
            delete made; // another thread installed one first
            WeakReferenceTearOff* installed = tear_off_of(word);
            installed->strong.fetch_add(1, std::memory_order_relaxed);
            return installed;
        }
        // Allocated at most once and kept across retries; the strong count of 0 is replaced below
        // before the tear-off is published.
        if (!made) made = allocate_or_end(WeakReferenceTearOff(&weak_reference_source_table,
                                                               &weak_reference_table, 0, object));
        // Carries the existing count over and adds the pointer about to be returned: a count of 3
        // becomes 4. It must be stored before the exchange, which makes the tear-off visible to
        // other threads.
        made->strong.store(word + 1, std::memory_order_relaxed);
        // An AddRef or Release that slips in changes the word and makes this fail, so no count is
        // lost. Once installed, the tear-off stays in the word until the object is destroyed.
        if (object->count_word.compare_exchange_weak(word, word_for(made), std::memory_order_acq_rel,
                                                     std::memory_order_acquire))
            return made;
    }
}

// ---------------------------------------------------------------- IMarshal

struct MarshalTable {
    // This layout is used both ways: for the table of Marshaler and, through inner_table, to call
    // the system's marshaler. A changed order would break both.
    HRESULT(STDMETHODCALLTYPE* query_interface)(void*, const IID*, void**) noexcept;
    ULONG(STDMETHODCALLTYPE* add_ref)(void*) noexcept;
    ULONG(STDMETHODCALLTYPE* release)(void*) noexcept;
    HRESULT(STDMETHODCALLTYPE* get_unmarshal_class)(void*, const IID*, void*, DWORD, void*, DWORD, CLSID*) noexcept;
    HRESULT(STDMETHODCALLTYPE* get_marshal_size_max)(void*, const IID*, void*, DWORD, void*, DWORD, DWORD*) noexcept;
    HRESULT(STDMETHODCALLTYPE* marshal_interface)(void*, IStream*, const IID*, void*, DWORD, void*, DWORD) noexcept;
    HRESULT(STDMETHODCALLTYPE* unmarshal_interface)(void*, IStream*, const IID*, void**) noexcept;
    HRESULT(STDMETHODCALLTYPE* release_marshal_data)(void*, IStream*) noexcept;
    HRESULT(STDMETHODCALLTYPE* disconnect_object)(void*, DWORD) noexcept;
};

// Answers IMarshal for an object by forwarding to the system's free-threaded
// marshaler, so the object's pointer is used from any apartment without a proxy.
struct Marshaler {
    // Must stay the first member: the marshaler's own address is the IMarshal pointer.
    const MarshalTable* table;
    // Counts references to this marshaler alone; all of them together hold one strong reference on
    // the object.
    std::atomic<ULONG> count;
    ComObject* object;
    // Owned: one reference, released when the count reaches zero.
    IMarshal* free_threaded;

    // Copies the pointers without clearing the source. That releases nothing twice, because
    // Marshaler has no destructor; marshaler_release gives the references back.
    Marshaler(Marshaler&& other) noexcept
        : table(other.table), count(other.count.load()), object(other.object), free_threaded(other.free_threaded) {}
    Marshaler(const MarshalTable* marshal_table, ComObject* owner, IMarshal* inner) noexcept
        : table(marshal_table), count(1), object(owner), free_threaded(inner) {}
};

Marshaler* marshaler_from(void* self) { return static_cast<Marshaler*>(self); }

// The free-threaded marshaler's own table, called with the IID pointers unchanged.
const MarshalTable& inner_table(Marshaler* marshaler) {
    // A COM pointer leads to an object whose first word is its table's address, hence the two
    // dereferences.
    return **reinterpret_cast<const MarshalTable* const*>(marshaler->free_threaded);
}

HRESULT STDMETHODCALLTYPE marshaler_query_interface(void* self, const IID* iid, void** out) noexcept {
    if (!iid || !out) return E_POINTER;
    Marshaler* marshaler = marshaler_from(self);
    // Other interfaces come from the object, so a query for IUnknown gives the object's identity
    // pointer and not the marshaler's.
    if (!same_guid(*iid, iid_marshal)) return query_interface(marshaler->object, iid, out);
    marshaler->count.fetch_add(1, std::memory_order_relaxed);
    *out = self;
    return S_OK;
}
ULONG STDMETHODCALLTYPE marshaler_add_ref(void* self) noexcept {
    return marshaler_from(self)->count.fetch_add(1, std::memory_order_relaxed) + 1;
}
ULONG STDMETHODCALLTYPE marshaler_release(void* self) noexcept {
    Marshaler* marshaler = marshaler_from(self);
    const ULONG left = marshaler->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left != 0) return left;
    marshaler->free_threaded->Release();
    // Copied out before the delete. The object is released last, which may destroy it and lower
    // module_object_count.
    ComObject* object = marshaler->object;
    delete marshaler;
    release_reference(object);
    return 0;
}
HRESULT STDMETHODCALLTYPE marshaler_get_unmarshal_class(void* self, const IID* iid, void* pv, DWORD context,
                                                        void* context_data, DWORD flags, CLSID* clsid) noexcept {
    Marshaler* m = marshaler_from(self);
    // The inner marshaler's methods expect their own pointer as self, so free_threaded goes in its
    // place; the other arguments pass through unchanged. The forwards below do the same.
    return inner_table(m).get_unmarshal_class(m->free_threaded, iid, pv, context, context_data, flags, clsid);
}
HRESULT STDMETHODCALLTYPE marshaler_get_marshal_size_max(void* self, const IID* iid, void* pv, DWORD context,
                                                         void* context_data, DWORD flags, DWORD* size) noexcept {
    Marshaler* m = marshaler_from(self);
    return inner_table(m).get_marshal_size_max(m->free_threaded, iid, pv, context, context_data, flags, size);
}
HRESULT STDMETHODCALLTYPE marshaler_marshal_interface(void* self, IStream* stream, const IID* iid, void* pv,
                                                      DWORD context, void* context_data, DWORD flags) noexcept {
    Marshaler* m = marshaler_from(self);
    return inner_table(m).marshal_interface(m->free_threaded, stream, iid, pv, context, context_data, flags);
}
HRESULT STDMETHODCALLTYPE marshaler_unmarshal_interface(void* self, IStream* stream, const IID* iid,
                                                        void** out) noexcept {
    Marshaler* m = marshaler_from(self);
    return inner_table(m).unmarshal_interface(m->free_threaded, stream, iid, out);
}
HRESULT STDMETHODCALLTYPE marshaler_release_marshal_data(void* self, IStream* stream) noexcept {
    Marshaler* m = marshaler_from(self);
    return inner_table(m).release_marshal_data(m->free_threaded, stream);
}
HRESULT STDMETHODCALLTYPE marshaler_disconnect_object(void* self, DWORD reserved) noexcept {
    Marshaler* m = marshaler_from(self);
    return inner_table(m).disconnect_object(m->free_threaded, reserved);
}

constexpr MarshalTable marshal_table = {
    marshaler_query_interface,     marshaler_add_ref,           marshaler_release,
    marshaler_get_unmarshal_class, marshaler_get_marshal_size_max, marshaler_marshal_interface,
    marshaler_unmarshal_interface, marshaler_release_marshal_data, marshaler_disconnect_object};

void* make_marshaler(ComObject* object) {
    // This reference becomes the marshaler's share in the object, given back in marshaler_release.
    add_reference(object);
    IUnknown* unknown = nullptr;
    // With no outer object the system's marshaler stands alone, so its lifetime is governed by the
    // references held here. A failure ends the process instead of being reported to the caller.
    if (FAILED(CoCreateFreeThreadedMarshaler(nullptr, &unknown)) || !unknown) end_process();
    IMarshal* free_threaded = nullptr;
    const HRESULT queried = unknown->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&free_threaded));
    // The IMarshal pointer from the query holds its own reference, so the first one can go; that
    // remaining reference passes to the Marshaler.
    unknown->Release();
    if (FAILED(queried) || !free_threaded) end_process();
    return allocate_or_end(Marshaler(&marshal_table, object, free_threaded));
}

// ---------------------------------------------------------------- IInspectable

struct InspectableTable {
    HRESULT(STDMETHODCALLTYPE* query_interface)(void*, const IID*, void**) noexcept;
    ULONG(STDMETHODCALLTYPE* add_ref)(void*) noexcept;
    ULONG(STDMETHODCALLTYPE* release)(void*) noexcept;
    HRESULT(STDMETHODCALLTYPE* get_iids)(void*, ULONG*, IID**) noexcept;
    HRESULT(STDMETHODCALLTYPE* get_runtime_class_name)(void*, HSTRING*) noexcept;
    HRESULT(STDMETHODCALLTYPE* get_trust_level)(void*, TrustLevel*) noexcept;
};

// The identity pointer is the address of the ComObject itself, so a cast is enough; the interface_
// functions have to step back one pointer first.
HRESULT STDMETHODCALLTYPE identity_query_interface(void* self, const IID* iid, void** out) noexcept {
    return query_interface(static_cast<ComObject*>(self), iid, out);
}
ULONG STDMETHODCALLTYPE identity_add_ref(void* self) noexcept {
    return add_reference(static_cast<ComObject*>(self));
}
ULONG STDMETHODCALLTYPE identity_release(void* self) noexcept {
    return release_reference(static_cast<ComObject*>(self));
}
// Reports an empty list as success: count 0 and a null array, which leaves the caller nothing to
// free.
HRESULT STDMETHODCALLTYPE get_iids(void*, ULONG* count, IID** iids) noexcept {
    if (!count || !iids) return E_POINTER;
    *count = 0;
    *iids = nullptr;
    return S_OK;
}
// A null HSTRING is the empty string, so the answer is an empty name and not a failure.
HRESULT STDMETHODCALLTYPE get_runtime_class_name(void*, HSTRING* name) noexcept {
    if (!name) return E_POINTER;
    *name = nullptr;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE get_trust_level(void*, TrustLevel* level) noexcept {
    if (!level) return E_POINTER;
    *level = BaseTrust;
    return S_OK;
}

constexpr InspectableTable inspectable_table = {identity_query_interface, identity_add_ref, identity_release,
                                                get_iids, get_runtime_class_name, get_trust_level};

// ---------------------------------------------------------------- IClassFactory

struct ClassFactoryTable {
    HRESULT(STDMETHODCALLTYPE* query_interface)(void*, const IID*, void**) noexcept;
    ULONG(STDMETHODCALLTYPE* add_ref)(void*) noexcept;
    ULONG(STDMETHODCALLTYPE* release)(void*) noexcept;
    HRESULT(STDMETHODCALLTYPE* create_instance)(void*, IUnknown*, const IID*, void**) noexcept;
    HRESULT(STDMETHODCALLTYPE* lock_server)(void*, BOOL) noexcept;
};

// Queries a new object and drops the creation reference, so a failed query
// destroys the object again.
HRESULT hand_out_new_object(const void* interface_table, const IID* iid, void** out) {
    ComObject* object = create_com_object(interface_table);
    const HRESULT result = query_interface(object, iid, out);
    // A new object has count 1, a successful query makes it 2, and this leaves 1 for the caller.
    // After a failed query it goes from 1 to 0, which also takes back the rise in
    // module_object_count.
    release_reference(object);
    return result;
}

HRESULT STDMETHODCALLTYPE create_command_object(void*, IUnknown* outer, const IID* iid, void** out) noexcept {
    if (!iid || !out) return E_POINTER;
    *out = nullptr;
    // Aggregation is refused because these objects answer QueryInterface themselves and have no
    // outer object to pass it to.
    if (outer) return CLASS_E_NOAGGREGATION;
    return hand_out_new_object(&explorer_command_table, iid, out);
}

HRESULT STDMETHODCALLTYPE lock_server(void*, BOOL lock) noexcept {
    if (lock) {
        // A lock weighs as much as a live object, so the library stays loaded with no object left.
        module_object_count.fetch_add(1, std::memory_order_acq_rel);
        return S_OK;
    }
    // Lowers the counter only from a non-zero value: an unlock at 0 leaves 0, where a plain
    // subtraction would wrap to 4294967295 and keep DllCanUnloadNow at S_FALSE.
    std::uint32_t count = module_object_count.load(std::memory_order_acquire);
    while (count != 0 &&
           !module_object_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
    return S_OK;
}

// The factory is handed out through the object's second pointer, so its first three entries are
// the interface_ functions. The factory has no state of its own: the last two ignore self.
constexpr ClassFactoryTable class_factory_table = {interface_query_interface, interface_add_ref,
                                                   interface_release, create_command_object, lock_server};

// The table's address tells the two classes apart. Any table other than the factory's counts as
// the command, so a third class would need a case here.
const GUID& own_interface(const ComObject* object) {
    return object->interface_table == &class_factory_table ? iid_class_factory : iid_explorer_command;
}

} // namespace

// ---------------------------------------------------------------- shared object code

void end_process() noexcept {
    // What __fastfail(FAST_FAIL_FATAL_APP_EXIT) compiles to: ends the process at
    // once, with no handler or unwinding run.
    asm volatile("int $0x29" : : "c"(7) : "memory");
    // The compiler cannot tell that the instruction above does not return, and a noreturn function
    // must not reach its end.
    __builtin_unreachable();
}

ComObject* create_com_object(const void* interface_table) noexcept {
    // Raised before the allocation, so the object is counted from its first moment. A failure
    // needs no undo, as the process ends.
    module_object_count.fetch_add(1, std::memory_order_acq_rel);
    // A count word of 1 has the top bit clear, so it is a plain count and no tear-off exists yet.
    ComObject* object = new (std::nothrow) ComObject{&inspectable_table, interface_table, {1}};
    if (!object) end_process();
    return object;
}

ULONG add_reference(ComObject* object) noexcept {
    std::uint64_t word = object->count_word.load(std::memory_order_relaxed);
    for (;;) {
        if (holds_tear_off(word))
            return narrow_count(tear_off_of(word)->strong.fetch_add(1, std::memory_order_relaxed) + 1);
        // Not a plain add: between the load and this step the word may have become a tear-off's
        // address, which adding 1 would corrupt. The failed exchange reloads it and the loop tests
        // it again.
        if (object->count_word.compare_exchange_weak(word, word + 1, std::memory_order_relaxed))
            return narrow_count(word + 1);
    }
}

ULONG release_reference(ComObject* object) noexcept {
    std::uint64_t word = object->count_word.load(std::memory_order_relaxed);
    for (;;) {
        if (holds_tear_off(word)) {
            // The result comes from the subtraction itself, so exactly one thread sees 0 and
            // destroys the object, even when several release at once.
            const std::uint64_t left = tear_off_of(word)->strong.fetch_sub(1, std::memory_order_acq_rel) - 1;
            if (left == 0) destroy_object(object);
            return narrow_count(left);
        }
        if (object->count_word.compare_exchange_weak(word, word - 1, std::memory_order_acq_rel,
                                                     std::memory_order_relaxed)) {
            // `word` still holds the value before the exchange, so 1 means that the last reference
            // has just gone. Otherwise the object is not touched again, as another thread may now
            // destroy it.
            if (word == 1) destroy_object(object);
            return narrow_count(word - 1);
        }
    }
}

// Each success hands out a pointer that keeps the object alive: the first two cases and the weak
// reference source add a strong reference, and a marshaler holds one.
HRESULT query_interface(ComObject* object, const IID* iid, void** out) noexcept {
    if (!iid || !out) return E_POINTER;
    // COM compares objects by their IUnknown pointer, so that query must give the same address
    // each time. IAgileObject adds no methods, which lets the identity pointer serve for it too.
    if (same_guid(*iid, iid_unknown) || same_guid(*iid, iid_inspectable) || same_guid(*iid, iid_agile_object)) {
        add_reference(object);
        *out = object;
        return S_OK;
    }
    // A factory answers here for IClassFactory and a command for IExplorerCommand; neither answers
    // for the other's.
    if (same_guid(*iid, own_interface(object))) {
        add_reference(object);
        *out = interface_pointer(object);
        return S_OK;
    }
    // Makes a new marshaler for each query, so two queries give different IMarshal pointers with
    // separate counts.
    if (same_guid(*iid, iid_marshal)) {
        *out = make_marshaler(object);
        return S_OK;
    }
    if (same_guid(*iid, iid_weak_reference_source)) {
        *out = weak_reference_source(object);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Here self is the address of interface_table, one pointer into the object, so it is turned back
// before the shared code runs.
HRESULT STDMETHODCALLTYPE interface_query_interface(void* self, const IID* iid, void** out) noexcept {
    return query_interface(object_from_interface(self), iid, out);
}
ULONG STDMETHODCALLTYPE interface_add_ref(void* self) noexcept {
    return add_reference(object_from_interface(self));
}
ULONG STDMETHODCALLTYPE interface_release(void* self) noexcept {
    return release_reference(object_from_interface(self));
}

// ---------------------------------------------------------------- the error pair

ComError error_from_call(HRESULT result) noexcept {
    ComError error{result, {}};
    // GetErrorInfo takes the information off the thread, so this must run before another call
    // replaces it. S_FALSE, a success code, means there was none, hence the comparison with S_OK.
    if (GetErrorInfo(0, error.information.put()) != S_OK) error.information = {};
    return error;
}

ComError error_from_last_error() noexcept {
    // Read before anything else can overwrite it. Code 2, for example, comes back as 0x80070002.
    const DWORD code = GetLastError();
    // A call that failed without saying why must not come back as S_OK.
    return ComError{code == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(code), {}};
}

// The message is an extra: where its error object cannot be made or queried, the caller still gets
// the plain HRESULT.
ComError error_with_message(HRESULT result, std::wstring_view message) noexcept {
    if (message.empty()) return ComError{result, {}};
    ComReference<ICreateErrorInfo> creator;
    if (FAILED(CreateErrorInfo(creator.put())) || !creator) return ComError{result, {}};
    // A view need not end in a null character, and SetDescription takes a writable,
    // null-terminated string.
    std::wstring text(message);
    creator->SetDescription(text.data());
    ComError error{result, {}};
    // The creator and the readable side are two interfaces of one error object; the new reference
    // keeps it alive after `creator` releases its own.
    if (FAILED(creator->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(error.information.put()))))
        error.information = {};
    return error;
}

HRESULT return_error(ComError error) noexcept {
    // SetErrorInfo takes a reference of its own, so the one in `error` can be released on return.
    // Without information the thread's current one is left as it is.
    if (error.information) SetErrorInfo(0, error.information.get());
    return error.result;
}

} // namespace shell_extension

using shell_extension::class_factory_table;
using shell_extension::command_class_id;
using shell_extension::module_object_count;

// Exported as DllGetClassObject (quillmar_shell.def). The SDK declares that name with
// C++ references, which cannot be NULL; this takes pointers so that NULL arguments
// are answered with E_POINTER.
extern "C" HRESULT STDAPICALLTYPE get_class_object(const CLSID* class_id, const IID* iid, void** out) noexcept {
    if (!class_id || !iid || !out) return E_POINTER;
    *out = nullptr;
    // The library serves a single class, so another id is refused, with *out already null.
    if (!shell_extension::same_guid(*class_id, command_class_id)) return CLASS_E_CLASSNOTAVAILABLE;
    // A new factory for every call; nothing is cached.
    return shell_extension::hand_out_new_object(&class_factory_table, iid, out);
}

// A factory counts as an object too, so a client that holds only the factory keeps the answer at
// S_FALSE.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() noexcept {
    return module_object_count.load(std::memory_order_acquire) == 0 ? S_OK : S_FALSE;
}
