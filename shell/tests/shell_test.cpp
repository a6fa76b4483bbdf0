// The shell extension DLL through its two exports, loaded with LoadLibraryW from
// a copy beside a stand-in quillmar.exe that records how it was started.
// Every test starts and ends with the library's object counter at 0, so a
// leaked or over-released object fails the test that caused it.
#include <windows.h>
#include <inspectable.h>
#include <objidl.h>
#include <oleauto.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// Kept out of the anonymous namespace: with no implementation in this file, the
// compiler would otherwise treat calls through them as unreachable.
struct TestWeakReference : IUnknown {
    // Asks for a strong reference. Once the object is gone the tests expect S_OK with a null
    // pointer, so callers must check the pointer as well as the result.
    virtual HRESULT STDMETHODCALLTYPE Resolve(REFIID iid, IInspectable** object) = 0;
};
struct TestWeakReferenceSource : IUnknown {
    // Returns a weak reference that the caller owns and must release; it does not keep the source
    // object alive.
    virtual HRESULT STDMETHODCALLTYPE GetWeakReference(TestWeakReference** reference) = 0;
};

namespace {

// The same identifier is spelled out as text in RegisteredClass, so a change here must be made
// there too.
constexpr GUID command_class = {0x46DE7F78, 0xC29E, 0x4A6C, {0xA1, 0xD7, 0xAA, 0x3A, 0x6C, 0x96, 0x02, 0x81}};
constexpr GUID iid_inspectable = {0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
constexpr GUID iid_weak_reference = {0x00000037, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID iid_weak_reference_source = {0x00000038, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// mingw-w64's uuid library has another value for CLSID_InProcFreeMarshaler.
constexpr GUID in_process_free_marshaler = {0x0000033A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// An identifier none of the objects should know, for checking the E_NOINTERFACE path.
constexpr GUID some_other_iid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
// A recognisable non-null value put into out parameters before a call. It tells "left untouched"
// from "set to null" and must never be dereferenced.
void* const sentinel = reinterpret_cast<void*>(std::uintptr_t{0x5EED});


using GetClassObjectEntry = HRESULT(STDAPICALLTYPE*)(const CLSID*, const IID*, void**);
using CanUnloadNowEntry = HRESULT(STDAPICALLTYPE*)();

// Calls a table slot directly, so that NULL IID pointers can be passed.
template <typename... Args>
HRESULT call_slot(void* interface_pointer, int slot, Args... args) {
    using Entry = HRESULT(STDMETHODCALLTYPE*)(void*, Args...);
    // A COM interface pointer points at a word that holds the address of its function table.
    void* const* table = *static_cast<void* const* const*>(interface_pointer);
    // The entry is called with the interface pointer as its explicit first argument, just as a C
    // caller would do it.
    return reinterpret_cast<Entry>(table[slot])(interface_pointer, args...);
}
// Slots 0 to 2 of every COM interface are QueryInterface, AddRef and Release, so the first method
// of IClassFactory, CreateInstance, has slot 3.
constexpr int query_interface_slot = 0;
constexpr int create_instance_slot = 3;

// Owns one COM reference and releases it on destruction. Declaring the move operations removes
// copying, so a reference count changes only where a test asks for it, which matters for the exact
// counts checked below.
template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(Ref&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    // The previous pointer moves into `other` and is released when that dies; for a temporary this
    // is the end of the statement.
    Ref& operator=(Ref&& other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (pointer_) pointer_->Release();
        pointer_ = nullptr;
    }
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    // Drops the current reference before handing out the address, so a reused Ref does not leak.
    // The callee must store a pointer that already carries a reference.
    T** put() {
        reset();
        return &pointer_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    // Gives up ownership without calling Release. Tests use release()->Release() to read the final
    // count while the destructor has nothing left to release.
    T* release() { return std::exchange(pointer_, nullptr); }

private:
    T* pointer_ = nullptr;
};

// Paths and entry points shared by all tests, filled once by LibraryEnvironment before the first
// test runs.
struct Library {
    HMODULE module = nullptr;
    GetClassObjectEntry get_class_object = nullptr;
    CanUnloadNowEntry can_unload_now = nullptr;
    fs::path work;
    fs::path program_folder; // holds quillmar_shell.dll and quillmar.exe
    fs::path program;
    fs::path launches;
    fs::path photos;
};
Library library;

// The folder of the test executable, where the build is expected to have put the library and the
// fake program.
fs::path own_folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

template <typename Entry>
Entry entry(const char* name) {
    // GetProcAddress returns a generic function pointer; going through void* allows the cast to
    // the real signature. A missing export stays null.
    return reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(library.module, name)));
}

// Runs once around the whole test program: it builds a private folder tree, copies the library and
// the fake program into it and loads the copy. Paths are set before the copy because every later
// step uses them.
class LibraryEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // The main thread joins the multithreaded apartment; the cross-apartment test starts a
        // single-threaded one on its own thread. The exact S_OK also shows that COM was not
        // initialised before.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        library.work = fs::temp_directory_path() / ("quillmar-shell-test-" + std::to_string(GetCurrentProcessId()));
        // The space in the name makes every launch depend on the program path being quoted.
        library.program_folder = library.work / L"Quillmar App";
        library.program = library.program_folder / L"quillmar.exe";
        library.launches = library.program_folder / L"launches";
        library.photos = library.work / L"photos";
        // Process ids are reused, so a folder left by an earlier run may still exist under this
        // name.
        fs::remove_all(library.work);
        fs::create_directories(library.program_folder);
        fs::create_directories(library.photos);
        fs::copy_file(own_folder() / L"quillmar_shell.dll", library.program_folder / L"quillmar_shell.dll");
        // The command looks for quillmar.exe beside its own library, so the fake program takes
        // that name in the same folder.
        fs::copy_file(own_folder() / L"fake_quillmar.exe", library.program);
        library.module = LoadLibraryW((library.program_folder / L"quillmar_shell.dll").c_str());
        ASSERT_NE(library.module, nullptr) << GetLastError();
        library.get_class_object = entry<GetClassObjectEntry>("DllGetClassObject");
        library.can_unload_now = entry<CanUnloadNowEntry>("DllCanUnloadNow");
        ASSERT_NE(library.get_class_object, nullptr);
        ASSERT_NE(library.can_unload_now, nullptr);
    }
    void TearDown() override {
        // The library must be unloaded before its folder is removed, since Windows does not delete
        // a loaded DLL.
        if (library.module) FreeLibrary(library.module);
        CoUninitialize();
        // Cleanup failures are ignored here, so a file still held by a late child process does not
        // fail the run.
        std::error_code ignored;
        fs::remove_all(library.work, ignored);
    }
};
// Registered during static initialisation, before the tests are run. GoogleTest takes ownership of
// the environment, so nothing deletes it here.
[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new LibraryEnvironment);

class ShellTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(library.module, nullptr);
        // S_OK means no live objects and no locks. Checking at the start as well names an earlier
        // leak instead of blaming this test.
        ASSERT_EQ(library.can_unload_now(), S_OK) << "objects left over from an earlier test";
        // Clears error information left on this thread, so a test that looks for an error sees
        // only its own.
        SetErrorInfo(0, nullptr);
    }
    // Runs after the test body, so references held in its local variables are already gone. A
    // fixture that keeps objects in members must release them before calling this.
    void TearDown() override { EXPECT_EQ(library.can_unload_now(), S_OK) << "the test left objects alive"; }
};

Ref<IClassFactory> make_factory() {
    Ref<IClassFactory> factory;
    // Not fatal, so the returned Ref may be empty; tests that go on to use the pointer check it
    // where that matters.
    EXPECT_EQ(library.get_class_object(&command_class, &IID_IClassFactory, factory.put_void()), S_OK);
    return factory;
}

Ref<IExplorerCommand> make_command() {
    Ref<IExplorerCommand> command;
    // The factory is released when this function returns, which leaves the command as the only
    // object the caller has to account for.
    auto factory = make_factory();
    if (factory.get()) {
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IExplorerCommand, command.put_void()), S_OK);
    }
    return command;
}

// COM identifies an object by its IUnknown pointer, so two interfaces belong to one object exactly
// when these values match. The reference is released before returning: the result may be compared,
// or used only while the caller holds the object otherwise.
void* identity_of(IUnknown* object) {
    void* identity = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, &identity), S_OK);
    static_cast<IUnknown*>(identity)->Release();
    return identity;
}

// What AddRef says the count is, leaving it unchanged.
ULONG count_of(IUnknown* object) {
    // AddRef returns the count including the reference just added, hence the subtraction.
    const ULONG count = object->AddRef() - 1;
    object->Release();
    return count;
}

// Puts an error description on the current thread, as a failing COM method would, so tests can see
// whether the command passes it on or drops it.
void set_thread_error(const wchar_t* text) {
    Ref<ICreateErrorInfo> creator;
    ASSERT_EQ(CreateErrorInfo(creator.put()), S_OK);
    // The parameter type lacks const, so the cast is needed for literal text.
    creator->SetDescription(const_cast<LPOLESTR>(text));
    Ref<IErrorInfo> info;
    ASSERT_EQ(creator->QueryInterface(IID_IErrorInfo, info.put_void()), S_OK);
    // The thread takes its own reference, so the local Ref may release its one on return.
    SetErrorInfo(0, info.get());
}

// The description of the thread's error information, which is taken off the thread.
std::optional<std::wstring> take_thread_error() {
    Ref<IErrorInfo> info;
    // GetErrorInfo returns S_FALSE when the thread has none, so anything but S_OK counts as no
    // error. A successful call also clears it, and a second take gives nothing.
    if (GetErrorInfo(0, info.put()) != S_OK || !info.get()) return std::nullopt;
    BSTR description = nullptr;
    info->GetDescription(&description);
    // A null BSTR stands for empty text. The result is then an empty string, which differs from
    // nullopt, the answer for no error object.
    std::wstring text = description ? description : L"";
    SysFreeString(description);
    return text;
}

// Takes ownership of the string and frees it with the COM task allocator. Null becomes "(null)",
// so a comparison fails readably instead of crashing.
std::wstring take_task_string(LPWSTR text) {
    std::wstring copy = text ? text : L"(null)";
    CoTaskMemFree(text);
    return copy;
}

// ---------------------------------------------------------------- exports and the factory

TEST_F(ShellTest, ExportsOnlyTheTwoEntryPoints) {
    // GetProcAddress returns null for a name that is not exported. These names would offer
    // self-registration or Windows Runtime activation, which this library must not announce.
    EXPECT_EQ(GetProcAddress(library.module, "DllRegisterServer"), nullptr);
    EXPECT_EQ(GetProcAddress(library.module, "DllUnregisterServer"), nullptr);
    EXPECT_EQ(GetProcAddress(library.module, "DllGetActivationFactory"), nullptr);
}

// With a null class or interface identifier the out pointer must stay as it was. That differs from
// an unknown identifier, where the next test expects it to be cleared.
TEST_F(ShellTest, GetClassObjectRejectsNullArgumentsWithoutWriting) {
    void* out = sentinel;
    EXPECT_EQ(library.get_class_object(nullptr, &IID_IClassFactory, &out), E_POINTER);
    EXPECT_EQ(library.get_class_object(&command_class, nullptr, &out), E_POINTER);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(library.get_class_object(&command_class, &IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ShellTest, GetClassObjectAnswersOnlyItsClass) {
    void* out = sentinel;
    GUID almost = command_class;
    // Flips the lowest bit of the last byte, 0x81 to 0x80, so a comparison that ignored the end of
    // the GUID would be noticed.
    almost.Data4[7] ^= 1;
    EXPECT_EQ(library.get_class_object(&almost, &IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);

    out = sentinel;
    EXPECT_EQ(library.get_class_object(&command_class, &IID_IExplorerCommand, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // The refused query must not leave the factory behind; S_OK shows that the counter is back at
    // 0.
    EXPECT_EQ(library.can_unload_now(), S_OK);

    IUnknown* unknown = nullptr;
    ASSERT_EQ(library.get_class_object(&command_class, &IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // Release returns 0, so the caller received exactly one reference.
    EXPECT_EQ(unknown->Release(), 0u);
}

// A factory has two interface pointers side by side: the identity comes first and IClassFactory
// one pointer further. The addresses differ by sizeof(void*), which is 8 in a 64-bit build.
TEST_F(ShellTest, EveryCallMakesANewFactoryAnsweringOnItsSecondPointer) {
    auto first = make_factory();
    auto second = make_factory();
    ASSERT_NE(first.get(), nullptr);
    EXPECT_NE(first.get(), second.get());
    auto* identity = static_cast<char*>(identity_of(first.get()));
    EXPECT_EQ(reinterpret_cast<char*>(first.get()), identity + sizeof(void*));
}

// Objects and server locks feed one counter. Here it goes 1 for the factory, 2 with the command, 3
// with the lock, then 2, 1, 2 with a new factory, 1 after unlocking and 0 at the end.
TEST_F(ShellTest, CanUnloadOnlyWithoutObjectsAndServerLocks) {
    EXPECT_EQ(library.can_unload_now(), S_OK);
    auto factory = make_factory();
    EXPECT_EQ(library.can_unload_now(), S_FALSE);
    Ref<IExplorerCommand> command;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IExplorerCommand, command.put_void()), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.reset();
    EXPECT_EQ(library.can_unload_now(), S_FALSE); // the command and the lock
    command.reset();
    EXPECT_EQ(library.can_unload_now(), S_FALSE); // the lock
    // The lock outlives the factory that set it, so any other factory of the class can take it
    // back.
    factory = make_factory();
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.reset();
    EXPECT_EQ(library.can_unload_now(), S_OK);
}

// Unlocking twice takes away the factory's own count and then meets zero. The counter must stop
// there, because wrapping below zero would make the next lock show 0 and let the library unload
// while in use.
TEST_F(ShellTest, UnlockingAtZeroLeavesTheCounterAtZero) {
    auto factory = make_factory(); // counter 1
    EXPECT_EQ(factory->LockServer(FALSE), S_OK); // 0
    EXPECT_EQ(factory->LockServer(FALSE), S_OK); // stays 0
    EXPECT_EQ(library.can_unload_now(), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK); // 1, not a wrap back to 0
    EXPECT_EQ(library.can_unload_now(), S_FALSE);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK); // 2: the factory's own count restored
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // The counter stands at 1 after the last unlock, so releasing the factory brings it exactly to
    // 0.
    factory.reset();
    EXPECT_EQ(library.can_unload_now(), S_OK);
}

TEST_F(ShellTest, CreateInstanceChecksItsArguments) {
    auto factory = make_factory();
    void* out = sentinel;
    // The C++ signature takes the interface identifier by reference, which cannot be null, so this
    // case needs the raw slot call.
    EXPECT_EQ(call_slot(factory.get(), create_instance_slot, static_cast<IUnknown*>(nullptr),
                        static_cast<const IID*>(nullptr), &out),
              E_POINTER);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(call_slot(factory.get(), create_instance_slot, static_cast<IUnknown*>(nullptr), &IID_IExplorerCommand,
                        static_cast<void**>(nullptr)),
              E_POINTER);

    // Any non-null outer object asks for aggregation, which is refused; the factory itself merely
    // serves as a handy pointer. The out pointer is cleared.
    EXPECT_EQ(factory->CreateInstance(factory.get(), IID_IExplorerCommand, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);

    out = sentinel;
    // The command has no IClassFactory, so the query on the new object fails after it was created.
    // The check after the factory's release shows that this object did not survive.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    factory.reset();
    EXPECT_EQ(library.can_unload_now(), S_OK) << "a failed query must destroy the new object";
}

// The command has the same layout as the factory: IExplorerCommand lies one pointer after the
// identity. A new command starts with a single reference, the one handed to the caller.
TEST_F(ShellTest, CreateInstanceHandsOutTheCommandsSecondPointer) {
    auto command = make_command();
    ASSERT_NE(command.get(), nullptr);
    auto* identity = static_cast<char*>(identity_of(command.get()));
    EXPECT_EQ(reinterpret_cast<char*>(command.get()), identity + sizeof(void*));
    EXPECT_EQ(count_of(command.get()), 1u);
}

// ---------------------------------------------------------------- IUnknown and IInspectable

struct ClassUnderTest {
    // Describes one class for tests that must hold for both: `own` is the interface on its second
    // pointer, and `foreign` belongs to the other class and must be refused.
    const char* name;
    const IID* own;
    const IID* foreign;
};
constexpr ClassUnderTest both_classes[] = {
    {"factory", &IID_IClassFactory, &IID_IExplorerCommand},
    {"command", &IID_IExplorerCommand, &IID_IClassFactory},
};

Ref<IUnknown> make_object(const ClassUnderTest& kind) {
    Ref<IUnknown> object;
    // Compares addresses, not GUID values, which works because both_classes stores the address of
    // the same IID object.
    if (kind.own == &IID_IClassFactory) {
        library.get_class_object(&command_class, &IID_IUnknown, object.put_void());
        return object;
    }
    auto factory = make_factory();
    factory->CreateInstance(nullptr, IID_IUnknown, object.put_void());
    return object;
}

// COM requires QueryInterface to be consistent: each interface gives the same pointer whichever
// pointer it is asked through. The loop therefore repeats every query on both pointers.
TEST_F(ShellTest, QueryInterfaceGivesTheSamePointersThroughEitherPointer) {
    for (const auto& kind : both_classes) {
        SCOPED_TRACE(kind.name);
        auto object = make_object(kind);
        ASSERT_NE(object.get(), nullptr);
        void* identity = object.get();
        void* second = nullptr;
        ASSERT_EQ(object->QueryInterface(*kind.own, &second), S_OK);
        EXPECT_EQ(static_cast<char*>(second), static_cast<char*>(identity) + sizeof(void*));
        for (void* through : {identity, second}) {
            auto* unknown = static_cast<IUnknown*>(through);
            // All three are answered with the identity pointer itself, so none of them needs a
            // separate table.
            for (const IID* iid : {&IID_IUnknown, &iid_inspectable, &IID_IAgileObject}) {
                void* out = nullptr;
                EXPECT_EQ(unknown->QueryInterface(*iid, &out), S_OK);
                EXPECT_EQ(out, identity);
                // Each successful query added a reference; releasing it here keeps the count check
                // at the end exact.
                if (out) static_cast<IUnknown*>(out)->Release();
            }
            void* own = nullptr;
            EXPECT_EQ(unknown->QueryInterface(*kind.own, &own), S_OK);
            EXPECT_EQ(own, second);
            if (own) static_cast<IUnknown*>(own)->Release();
            for (const IID* iid : {kind.foreign, &some_other_iid, &IID_IDispatch}) {
                void* out = sentinel;
                EXPECT_EQ(unknown->QueryInterface(*iid, &out), E_NOINTERFACE);
                EXPECT_EQ(out, nullptr);
            }
            void* out = sentinel;
            // A null identifier leaves the out pointer alone, while an unknown identifier clears
            // it.
            EXPECT_EQ(call_slot(through, query_interface_slot, static_cast<const IID*>(nullptr), &out), E_POINTER);
            EXPECT_EQ(out, sentinel);
            EXPECT_EQ(call_slot(through, query_interface_slot, &IID_IUnknown, static_cast<void**>(nullptr)), E_POINTER);
        }
        // The two references are the one in `object` and the one in `second`; anything above 2
        // would be a leak from the queries in the loop.
        EXPECT_EQ(count_of(object.get()), 2u) << "every successful query adds exactly one reference";
        static_cast<IUnknown*>(second)->Release();
    }
}

// Adding through one pointer and releasing through the other must move one common count. It goes
// 1, 2, 3, 2, 1 and finally 0, where the object disappears.
TEST_F(ShellTest, ReferenceCountIsSharedByBothPointers) {
    auto command = make_command();
    ASSERT_NE(command.get(), nullptr);
    auto* identity = static_cast<IUnknown*>(identity_of(command.get()));
    EXPECT_EQ(identity->AddRef(), 2u);
    EXPECT_EQ(command->AddRef(), 3u);
    EXPECT_EQ(identity->Release(), 2u);
    EXPECT_EQ(command->Release(), 1u);
    EXPECT_EQ(library.can_unload_now(), S_FALSE);
    // release() empties the Ref first, so its destructor does not release the destroyed object
    // again.
    EXPECT_EQ(command.release()->Release(), 0u);
    EXPECT_EQ(library.can_unload_now(), S_OK);
}

TEST_F(ShellTest, InspectableAnswersTheSameForBothClasses) {
    for (const auto& kind : both_classes) {
        SCOPED_TRACE(kind.name);
        auto object = make_object(kind);
        ASSERT_NE(object.get(), nullptr);
        // The identity pointer's table carries the IInspectable methods after the three of
        // IUnknown, so this cast reaches them directly.
        auto* inspectable = reinterpret_cast<IInspectable*>(object.get());
        // Starts at values a correct call must overwrite, so zero and null cannot be left-over
        // initial values.
        ULONG count = 7;
        IID* iids = reinterpret_cast<IID*>(sentinel);
        EXPECT_EQ(inspectable->GetIids(&count, &iids), S_OK);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(iids, nullptr);
        EXPECT_EQ(inspectable->GetIids(nullptr, &iids), E_POINTER);
        EXPECT_EQ(inspectable->GetIids(&count, nullptr), E_POINTER);
        HSTRING name = reinterpret_cast<HSTRING>(sentinel);
        EXPECT_EQ(inspectable->GetRuntimeClassName(&name), S_OK);
        // A null HSTRING is the valid empty string, so success with null means that the class has
        // no runtime name.
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(inspectable->GetRuntimeClassName(nullptr), E_POINTER);
        // Preset to the opposite end of the scale, so BaseTrust can only come from the call.
        TrustLevel level = FullTrust;
        EXPECT_EQ(inspectable->GetTrustLevel(&level), S_OK);
        EXPECT_EQ(level, BaseTrust);
        EXPECT_EQ(inspectable->GetTrustLevel(nullptr), E_POINTER);
    }
}

// ---------------------------------------------------------------- IMarshal and weak references

TEST_F(ShellTest, MarshalerForwardsToTheFreeThreadedMarshaler) {
    auto command = make_command();
    ASSERT_NE(command.get(), nullptr);
    Ref<IMarshal> marshal;
    ASSERT_EQ(command->QueryInterface(IID_IMarshal, marshal.put_void()), S_OK);
    // IMarshal lives at its own address, unlike the interfaces that share the identity pointer.
    EXPECT_NE(static_cast<void*>(marshal.get()), identity_of(command.get()));
    EXPECT_EQ(count_of(command.get()), 2u) << "the marshaler holds the object";

    Ref<IMarshal> again;
    // Asking the marshaler for IMarshal again must return the same pointer and not wrap it a
    // second time.
    ASSERT_EQ(marshal->QueryInterface(IID_IMarshal, again.put_void()), S_OK);
    EXPECT_EQ(again.get(), marshal.get());
    void* out = nullptr;
    ASSERT_EQ(marshal->QueryInterface(IID_IExplorerCommand, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(command.get()));
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(identity_of(marshal.get()), identity_of(command.get()));

    CLSID unmarshaler{};
    // For use inside one process, the free-threaded marshaler names its own class as the one that
    // unmarshals. Getting that class back shows that the call was forwarded.
    EXPECT_EQ(marshal->GetUnmarshalClass(IID_IExplorerCommand, command.get(), MSHCTX_INPROC, nullptr,
                                         MSHLFLAGS_NORMAL, &unmarshaler),
              S_OK);
    EXPECT_TRUE(IsEqualCLSID(unmarshaler, in_process_free_marshaler));
    again.reset();
    marshal.reset();
    // Releasing both marshaler pointers also gives back the reference it held on the command.
    EXPECT_EQ(count_of(command.get()), 1u);
}

// An agile object may be called from any apartment directly. It is marshalled here and
// unmarshalled on a single-threaded apartment, where equal raw pointers prove that no proxy was
// put between.
TEST_F(ShellTest, PointerCrossesIntoAnotherApartmentWithoutAProxy) {
    auto command = make_command();
    ASSERT_NE(command.get(), nullptr);
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IExplorerCommand, command.get(), &stream), S_OK);
    void* received = nullptr;
    // Starts at a value other than ECF_DEFAULT, so the later comparison shows that the call really
    // ran on the other thread.
    EXPCMDFLAGS flags = 99;
    std::thread other([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IExplorerCommand* unmarshalled = nullptr;
        // This call also releases the stream, on failure as well, so the test does not release it.
        if (CoGetInterfaceAndReleaseStream(stream, IID_IExplorerCommand, reinterpret_cast<void**>(&unmarshalled)) ==
            S_OK) {
            received = unmarshalled;
            unmarshalled->GetFlags(&flags);
            // Released before CoUninitialize, while the apartment still exists.
            unmarshalled->Release();
        }
        CoUninitialize();
    });
    // The join ends the other thread's writes to `received` and `flags`, so they can be read
    // without a lock.
    other.join();
    EXPECT_EQ(received, static_cast<void*>(command.get()));
    EXPECT_EQ(flags, static_cast<EXPCMDFLAGS>(ECF_DEFAULT));
    EXPECT_EQ(count_of(command.get()), 1u);
}

TEST_F(ShellTest, WeakReferenceResolvesOnlyWhileTheObjectLives) {
    auto command = make_command();
    ASSERT_NE(command.get(), nullptr);
    Ref<TestWeakReference> weak;
    {
        // The inner scope releases both source pointers. After it only `weak` remains, and the
        // count must be back at 1.
        Ref<TestWeakReferenceSource> source;
        ASSERT_EQ(command->QueryInterface(iid_weak_reference_source, source.put_void()), S_OK);
        EXPECT_EQ(count_of(command.get()), 2u) << "the source pointer is a strong reference";
        Ref<TestWeakReferenceSource> same;
        ASSERT_EQ(command->QueryInterface(iid_weak_reference_source, same.put_void()), S_OK);
        // Repeated queries return one and the same weak reference source for the object.
        EXPECT_EQ(same.get(), source.get());
        ASSERT_EQ(source->GetWeakReference(weak.put()), S_OK);
        EXPECT_EQ(source->GetWeakReference(nullptr), E_POINTER);
        EXPECT_EQ(identity_of(source.get()), identity_of(command.get()));
    }
    EXPECT_EQ(count_of(command.get()), 1u);
    // The plain count must still work once a weak reference exists, with the same numbers as
    // before.
    EXPECT_EQ(command->AddRef(), 2u);
    EXPECT_EQ(command->Release(), 1u);

    void* out = nullptr;
    EXPECT_EQ(weak->QueryInterface(iid_weak_reference, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(weak.get()));
    static_cast<IUnknown*>(out)->Release();
    out = sentinel;
    // The weak reference is an object of its own: it does not answer for the command's interfaces,
    // which are reached only through Resolve.
    EXPECT_EQ(weak->QueryInterface(IID_IExplorerCommand, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    // While the command lives, Resolve returns its usual pointer and adds a strong reference, so
    // the count is 2 until it is released.
    IInspectable* resolved = nullptr;
    ASSERT_EQ(weak->Resolve(IID_IExplorerCommand, &resolved), S_OK);
    EXPECT_EQ(static_cast<void*>(resolved), static_cast<void*>(command.get()));
    EXPECT_EQ(count_of(command.get()), 2u);
    resolved->Release();

    // This is the last strong reference, so the command is destroyed although `weak` still exists.
    EXPECT_EQ(command.release()->Release(), 0u);
    EXPECT_EQ(library.can_unload_now(), S_OK) << "a weak reference does not keep the object";
    // The sentinel shows that Resolve itself writes null for a dead object; S_OK alone would not
    // tell the two outcomes apart.
    resolved = reinterpret_cast<IInspectable*>(sentinel);
    EXPECT_EQ(weak->Resolve(IID_IExplorerCommand, &resolved), S_OK);
    EXPECT_EQ(resolved, nullptr);
}

// The weak reference source is made on first request, so simultaneous first requests race to
// install it. All callers must end up with one pointer, and each of them with a counted reference.
TEST_F(ShellTest, ThreadsAskingForWeakReferencesAtOnceShareOneTearOff) {
    // A race does not show on every attempt, so each round starts again with a new command that
    // has no weak reference source yet.
    for (int round = 0; round < 20; ++round) {
        auto command = make_command();
        ASSERT_NE(command.get(), nullptr);
        constexpr int thread_count = 8;
        // Sized in advance: each thread writes only its own element, so the vector needs no lock.
        std::vector<void*> sources(thread_count);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < thread_count; ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                // Threads spin until all eight have arrived, which brings their first queries as
                // close together as possible.
                while (ready.load() < thread_count) {
                }
                command->QueryInterface(iid_weak_reference_source, &sources[i]);
            });
        }
        for (auto& thread : threads) thread.join();
        for (void* source : sources) EXPECT_EQ(source, sources[0]);
        // The test's own reference plus one for each of the 8 threads makes 9. A thread that lost
        // the race must not leave an extra one.
        EXPECT_EQ(count_of(command.get()), 1u + thread_count);
        for (void* source : sources) static_cast<IUnknown*>(source)->Release();
    }
}

// ---------------------------------------------------------------- command texts

TEST_F(ShellTest, CommandDescribesItself) {
    auto command = make_command();
    ASSERT_NE(command.get(), nullptr);
    LPWSTR text = nullptr;
    ASSERT_EQ(command->GetTitle(nullptr, &text), S_OK);
    EXPECT_EQ(take_task_string(text), L"Open with Quillmar");
    ASSERT_EQ(command->GetToolTip(nullptr, &text), S_OK);
    EXPECT_EQ(take_task_string(text), L"Open this photo folder in Quillmar");
    ASSERT_EQ(command->GetIcon(nullptr, &text), S_OK);
    // The command builds this path from its own module, so it must point into the test's program
    // folder, followed by icon index 0.
    EXPECT_EQ(take_task_string(text), library.program.wstring() + L",0");

    GUID name{};
    EXPECT_EQ(command->GetCanonicalName(&name), S_OK);
    // The command uses its class identifier as its canonical name as well.
    EXPECT_TRUE(IsEqualGUID(name, command_class));
    EXPCMDFLAGS flags = 0x55;
    EXPECT_EQ(command->GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, static_cast<EXPCMDFLAGS>(ECF_DEFAULT));
    // E_NOTIMPL must come without a write to the out pointer, so the sentinel is expected back.
    auto* enumerator = reinterpret_cast<IEnumExplorerCommand*>(sentinel);
    EXPECT_EQ(command->EnumSubCommands(&enumerator), E_NOTIMPL);
    EXPECT_EQ(enumerator, sentinel);
}

TEST_F(ShellTest, CommandAnswersNullOutPointersWithEPointer) {
    auto command = make_command();
    ASSERT_NE(command.get(), nullptr);
    EXPECT_EQ(command->GetTitle(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(command->GetToolTip(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(command->GetIcon(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(command->GetCanonicalName(nullptr), E_POINTER);
    // The missing out pointer is reported before the selection is looked at, so the null selection
    // plays no part here.
    EXPECT_EQ(command->GetState(nullptr, FALSE, nullptr), E_POINTER);
    EXPECT_EQ(command->GetFlags(nullptr), E_POINTER);
}

// ---------------------------------------------------------------- selections

// A shell item whose display name the test chooses.
class FakeItem : public IShellItem {
public:
    // With a failing `name_result` the item acts like a virtual one: it has a path, but asking for
    // it gives the error.
    explicit FakeItem(std::wstring path, HRESULT name_result = S_OK) : path_(std::move(path)), result_(name_result) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IShellItem)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    // Only counts and never deletes, because the items live on the stack of the test.
    ULONG STDMETHODCALLTYPE Release() override { return --count_; }
    HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent(IShellItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN kind, LPWSTR* name) override {
        // Any other name form is refused, so the command passes only if it asks for the
        // file-system path.
        if (kind != SIGDN_FILESYSPATH) return E_INVALIDARG;
        if (FAILED(result_)) {
            // Leaves a description beside the HRESULT, so a test can check that both reach the
            // caller.
            set_thread_error(L"no file-system path");
            return result_;
        }
        // Allocated with the COM task allocator, since the command frees the name with
        // CoTaskMemFree.
        return SHStrDupW(path_.c_str(), name);
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Compare(IShellItem*, SICHINTF, int*) override { return E_NOTIMPL; }
    ULONG count() const { return count_; }

private:
    std::wstring path_;
    HRESULT result_;
    // The test holds the first reference, so a count of 1 after Invoke means that the command
    // released what it took.
    ULONG count_ = 1;
};

// An item array that counts, fails or hands out what the test chooses.
class FakeItems : public IShellItemArray {
public:
    // `count` is reported as given and need not match `item`: a count of 1 with a null item
    // describes a selection that succeeds without delivering anything.
    FakeItems(DWORD count, IShellItem* item, HRESULT count_result = S_OK, HRESULT item_result = S_OK)
        : count_(count), item_(item), count_result_(count_result), item_result_(item_result) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed answers are enough: the array lives on the stack, and no test looks at its count.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPropertyStore(GETPROPERTYSTOREFLAGS, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPropertyDescriptionList(REFPROPERTYKEY, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(SIATTRIBFLAGS, SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        // The failure wins over the count, so a test can pass 1 and still show that the count is
        // not used.
        if (FAILED(count_result_)) {
            set_thread_error(L"count failed");
            return count_result_;
        }
        *count = count_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetItemAt(DWORD, IShellItem** item) override {
        if (FAILED(item_result_)) {
            set_thread_error(L"item failed");
            return item_result_;
        }
        *item = item_;
        // The caller receives its own reference and must release it, which FakeItem::count() makes
        // visible.
        if (item_) item_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumItems(IEnumShellItems**) override { return E_NOTIMPL; }

private:
    DWORD count_;
    IShellItem* item_;
    HRESULT count_result_;
    HRESULT item_result_;
};

fs::path make_folder(const std::wstring& name) {
    const fs::path folder = library.photos / name;
    fs::create_directories(folder);
    return folder;
}

fs::path make_file(const std::wstring& name) {
    const fs::path file = library.photos / name;
    // The command never reads the file; it only has to exist and not be a directory. The temporary
    // stream closes it at the end of the statement.
    std::ofstream(file) << "not really a photo";
    return file;
}

Ref<IShellItem> shell_item(const fs::path& path) {
    Ref<IShellItem> item;
    // Parsing a name needs an existing file or folder, so tests create theirs first. A failure is
    // recorded and gives an empty Ref.
    EXPECT_EQ(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, item.put_void()), S_OK) << path;
    return item;
}

Ref<IShellItemArray> selection_of(const fs::path& path) {
    Ref<IShellItemArray> items;
    // The array keeps what it needs from the item, so this local reference may end with the
    // function.
    auto item = shell_item(path);
    if (item.get()) {
        EXPECT_EQ(SHCreateShellItemArrayFromShellItem(item.get(), IID_IShellItemArray, items.put_void()), S_OK);
    }
    return items;
}

Ref<IShellItemArray> selection_of(const fs::path& first, const fs::path& second) {
    // Zeroed so that both frees below are valid even when parsing stopped at the first path;
    // CoTaskMemFree accepts null.
    PIDLIST_ABSOLUTE lists[2] = {};
    Ref<IShellItemArray> items;
    if (SHParseDisplayName(first.c_str(), nullptr, &lists[0], 0, nullptr) == S_OK &&
        SHParseDisplayName(second.c_str(), nullptr, &lists[1], 0, nullptr) == S_OK) {
        EXPECT_EQ(SHCreateShellItemArrayFromIDLists(2, const_cast<PCIDLIST_ABSOLUTE*>(lists), items.put()), S_OK);
    }
    // Reports a failed parse too, which otherwise would silently pass a null selection to the
    // test.
    if (!items.get()) ADD_FAILURE() << "no two-item selection";
    CoTaskMemFree(lists[0]);
    CoTaskMemFree(lists[1]);
    return items;
}

EXPCMDSTATE state_for(IExplorerCommand* command, IShellItemArray* items) {
    // Preset to a value that is neither hidden nor enabled alone, so a state that was never
    // written fails the comparison.
    EXPCMDSTATE state = 0x55;
    EXPECT_EQ(command->GetState(items, TRUE, &state), S_OK);
    return state;
}

TEST_F(ShellTest, ShownForExactlyOneSelectedItem) {
    auto command = make_command();
    ASSERT_NE(command.get(), nullptr);
    const auto folder = make_folder(L"Shown");
    const auto file = make_file(L"shown.jpg");
    EXPECT_EQ(state_for(command.get(), nullptr), static_cast<EXPCMDSTATE>(ECS_HIDDEN));
    EXPECT_EQ(state_for(command.get(), selection_of(folder).get()), static_cast<EXPCMDSTATE>(ECS_ENABLED));
    // A file enables the command as well, because the state depends only on the count; Invoke is
    // what refuses it.
    EXPECT_EQ(state_for(command.get(), selection_of(file).get()), static_cast<EXPCMDSTATE>(ECS_ENABLED));
    EXPECT_EQ(state_for(command.get(), selection_of(folder, file).get()), static_cast<EXPCMDSTATE>(ECS_HIDDEN));
    FakeItems none(0, nullptr);
    EXPECT_EQ(state_for(command.get(), &none), static_cast<EXPCMDSTATE>(ECS_HIDDEN));
}

// The shell has no use for an error while it builds a menu. The state call therefore succeeds,
// hides the command and must also take the selection's error description off the thread.
TEST_F(ShellTest, HiddenWhenCountingFailsAndTheErrorIsDropped) {
    auto command = make_command();
    ASSERT_NE(command.get(), nullptr);
    FakeItems failing(1, nullptr, E_ACCESSDENIED);
    EXPECT_EQ(state_for(command.get(), &failing), static_cast<EXPCMDSTATE>(ECS_HIDDEN));
    EXPECT_EQ(take_thread_error(), std::nullopt);
}

// ---------------------------------------------------------------- starting the program

std::vector<fs::path> launch_records() {
    std::vector<fs::path> records;
    std::error_code ignored;
    // The launches folder does not exist until the fake program has run once. With the error code
    // overload this gives an empty range instead of an exception.
    for (const auto& entry : fs::directory_iterator(library.launches, ignored))
        if (entry.path().extension() == L".txt") records.push_back(entry.path());
    return records;
}

// The stand-in's record: its command line, then each argument.
std::vector<std::wstring> wait_for_launch() {
    // The steady clock keeps the 30-second limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<fs::path> records;
    // Invoke returns before the child has written anything, so the folder is polled every 20 ms. A
    // record appears under its .txt name only when complete, so the first sighting can be read at
    // once.
    while ((records = launch_records()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // More than one record would mean that a single Invoke started several programs.
    EXPECT_EQ(records.size(), 1u);
    if (records.empty()) return {};
    std::wstring content;
    {
        // The inner scope closes the stream before the records are removed; Windows may refuse to
        // delete a file that is still open.
        std::ifstream in(records[0], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The record is raw UTF-16, so two bytes make one character on Windows.
        content.assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    }
    // Removed so that the next wait cannot pick up this launch again.
    for (const auto& record : records) fs::remove(record);
    std::vector<std::wstring> lines;
    // Every entry ends in a newline, so the loop takes the text before each one. File names on
    // Windows cannot contain a newline, so a path stays in one line.
    for (std::size_t start = 0, end; (end = content.find(L'\n', start)) != std::wstring::npos; start = end + 1)
        lines.push_back(content.substr(start, end - start));
    return lines;
}

// Adds an empty launch folder and a ready command to each test. The command is a member, so it
// outlives the test body and must be released by hand in TearDown.
class LaunchTest : public ShellTest {
protected:
    void SetUp() override {
        // The base check comes first because it expects a counter of 0, which the new command
        // would raise to 1.
        ShellTest::SetUp();
        std::error_code ignored;
        fs::remove_all(library.launches, ignored);
        command_ = make_command();
        ASSERT_NE(command_.get(), nullptr);
    }
    void TearDown() override {
        // Must come before the base TearDown, which would otherwise count this command as a leak.
        command_.reset();
        ShellTest::TearDown();
    }
    Ref<IExplorerCommand> command_;
};

TEST_F(LaunchTest, StartsTheProgramWithTheQuotedFolderAsItsOneArgument) {
    // Blanks force the quotes, and letters from two scripts show that the path arrives without
    // passing through a narrow code page.
    const auto folder = make_folder(L"Summer ph\u00f6tos \u5199\u771f");
    // The temporary selection lives until the end of the full expression, so it is valid for the
    // whole call.
    ASSERT_EQ(command_->Invoke(selection_of(folder).get(), nullptr), S_OK);
    const auto record = wait_for_launch();
    // Three lines: the raw command line, the program as argument 0 and the folder as argument 1.
    // An unquoted folder would give more.
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[0], L"\"" + library.program.wstring() + L"\" \"" + folder.wstring() + L"\"");
    EXPECT_EQ(record[1], library.program.wstring());
    EXPECT_EQ(record[2], folder.wstring());
    EXPECT_EQ(take_thread_error(), std::nullopt);
}

TEST_F(LaunchTest, PassesAFolderWithoutSpacesBare) {
    const auto folder = make_folder(L"Plain");
    ASSERT_EQ(command_->Invoke(selection_of(folder).get(), nullptr), S_OK);
    const auto record = wait_for_launch();
    ASSERT_EQ(record.size(), 3u);
    // The program folder contains a space and is quoted, while the photo folder stays bare. This
    // relies on a temporary path without blanks.
    EXPECT_EQ(record[0], L"\"" + library.program.wstring() + L"\" " + folder.wstring());
    EXPECT_EQ(record[2], folder.wstring());
}

TEST_F(LaunchTest, RefusesEverySelectionButOneExistingFolderAndStartsNothing) {
    const auto folder = make_folder(L"Refused");
    const auto file = make_file(L"refused.jpg");
    const std::wstring missing = (library.photos / L"Not there").wstring();
    struct Case {
        const char* name;
        const wchar_t* path;
    };
    // The relative forms name folders that exist from the current directory,
    // so only the absolute-path rule refuses them.
    const std::wstring drive_relative = library.photos.root_name().wstring() + L"Refused";
    // The same photos folder without its drive, such as \Temp\photos, which Windows completes with
    // the current drive.
    const std::wstring rootless = L"\\" + library.photos.relative_path().wstring();
    const Case bad_paths[] = {
        {"drive-relative", drive_relative.c_str()},
        {"rooted without a drive", rootless.c_str()},
        {"relative", L"Refused"},
        {"missing", missing.c_str()},
        {"file", file.c_str()},
    };
    // Changes the process-wide current directory and restores it on destruction, also when a fatal
    // assertion leaves the test early.
    struct WorkingFolder {
        fs::path previous = fs::current_path();
        explicit WorkingFolder(const fs::path& folder) { fs::current_path(folder); }
        ~WorkingFolder() { fs::current_path(previous); }
    };
    // Held in an optional so that the directory can be restored before the remaining checks.
    std::optional<WorkingFolder> working_folder(std::in_place, library.photos);
    // Proves the setup: if these folders could not be found, the refusals below would come from
    // the existence check and say nothing about the path rule.
    ASSERT_TRUE(fs::is_directory(drive_relative));
    ASSERT_TRUE(fs::is_directory(rootless));
    for (const auto& c : bad_paths) {
        FakeItem item(c.path);
        FakeItems items(1, &item);
        EXPECT_EQ(command_->Invoke(&items, nullptr), E_INVALIDARG) << c.name;
        // The refusal happens after the item was fetched, so the early return must still drop that
        // reference.
        EXPECT_EQ(item.count(), 1u) << c.name << ": the item must be released";
        // These refusals carry a bare HRESULT without a description.
        EXPECT_EQ(take_thread_error(), std::nullopt) << c.name;
    }
    working_folder.reset();
    EXPECT_EQ(command_->Invoke(selection_of(file).get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(command_->Invoke(selection_of(folder, file).get(), nullptr), E_INVALIDARG);
    FakeItems none(0, nullptr);
    EXPECT_EQ(command_->Invoke(&none, nullptr), E_INVALIDARG);
    // No selection at all is a null pointer error, while a selection of the wrong size is an
    // invalid argument.
    EXPECT_EQ(command_->Invoke(nullptr, nullptr), E_POINTER);
    // Reports one item but delivers null with S_OK. The command treats this as nothing to do and
    // succeeds.
    FakeItems no_item(1, nullptr);
    EXPECT_EQ(command_->Invoke(&no_item, nullptr), S_OK);
    EXPECT_EQ(take_thread_error(), std::nullopt);

    // A wrongly started program would have written its record by now.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(launch_records().empty());
}

// Failures from the selection must arrive unchanged, both the HRESULT and the description on the
// thread. The three parts fail one step later each time: counting, fetching the item and reading
// its path.
TEST_F(LaunchTest, PassesOnTheSelectionsOwnFailures) {
    const auto folder = make_folder(L"Failing");
    FakeItems count_fails(1, nullptr, E_ACCESSDENIED);
    EXPECT_EQ(command_->Invoke(&count_fails, nullptr), E_ACCESSDENIED);
    EXPECT_EQ(take_thread_error(), L"count failed");

    FakeItems item_fails(1, nullptr, S_OK, E_OUTOFMEMORY);
    EXPECT_EQ(command_->Invoke(&item_fails, nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(take_thread_error(), L"item failed");

    const HRESULT not_a_file = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    // The folder exists and its path is valid, so only the failing name request can cause the
    // error.
    FakeItem virtual_item(folder.wstring(), not_a_file);
    FakeItems virtual_selection(1, &virtual_item);
    EXPECT_EQ(command_->Invoke(&virtual_selection, nullptr), not_a_file);
    EXPECT_EQ(take_thread_error(), L"no file-system path");
    // The item was fetched before its name failed, so this checks the release on that path.
    EXPECT_EQ(virtual_item.count(), 1u);
}

TEST_F(LaunchTest, MissingProgramFailsWithTheSystemsMessage) {
    const auto folder = make_folder(L"Orphan");
    const fs::path away = library.program_folder / L"quillmar.away";
    // Moving the program away leaves the library in place, so the path is still worked out and
    // only the start of the process fails.
    fs::rename(library.program, away);
    const HRESULT result = command_->Invoke(selection_of(folder).get(), nullptr);
    // Taken before the rename and before any assertion; the program is then put back at once, so a
    // failing check cannot leave later tests without it.
    const auto error = take_thread_error();
    fs::rename(away, library.program);

    EXPECT_EQ(result, E_FAIL);
    wchar_t message[2048] = {};
    // Asks the system for the text at run time, so the test holds in any display language. The
    // flags match those the command uses.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        ERROR_FILE_NOT_FOUND, 0, message, 2048, nullptr);
    ASSERT_GT(length, 0u);
    std::wstring expected(message, length);
    // Removes the same trailing characters as os_error_text does.
    expected.erase(expected.find_last_not_of(L"\t\r\n ") + 1);
    // ERROR_FILE_NOT_FOUND is 2, the code that must appear at the end.
    EXPECT_EQ(error, expected + L" (os error 2)");
}

// ---------------------------------------------------------------- activation through COM

// Explorer finds the class through these entries (HKLM: Wine merges it into HKCR).
class RegisteredClass {
public:
    // Writes the registration in the machine-wide hive, so the account must be allowed to write
    // there. The constructor cannot return a failure; registered() reports it.
    RegisteredClass() {
        const std::wstring dll = (library.program_folder / L"quillmar_shell.dll").wstring();
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        // The key's unnamed value holds the library path. Registry sizes are in bytes and include
        // the terminator, hence size + 1 times the character size.
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                       static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
        // "Both" lets COM create the object directly in the caller's apartment, whether
        // single-threaded or multithreaded.
        const std::wstring model = L"Both";
        RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                       static_cast<DWORD>((model.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        registered_ = true;
    }
    // Deletes the class key one level above InprocServer32, so the whole registration goes, also
    // when only part of it was written.
    ~RegisteredClass() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{46DE7F78-C29E-4A6C-A1D7-AA3A6C960281}"); }
    bool registered() const { return registered_; }

private:
    static constexpr const wchar_t* key_path =
        L"Software\\Classes\\CLSID\\{46DE7F78-C29E-4A6C-A1D7-AA3A6C960281}\\InprocServer32";
    bool registered_ = false;
};

TEST_F(ShellTest, ComCreatesTheCommandFromTheRegisteredLibrary) {
    // Declared before the command, so the command is released first and the registration is
    // removed last.
    RegisteredClass registration;
    ASSERT_TRUE(registration.registered());
    Ref<IExplorerCommand> command;
    ASSERT_EQ(CoCreateInstance(command_class, nullptr, CLSCTX_INPROC_SERVER, IID_IExplorerCommand,
                               command.put_void()),
              S_OK);
    // COM loads the registered path, which is the module already loaded here, so both share one
    // counter and the new command shows up in it.
    EXPECT_EQ(library.can_unload_now(), S_FALSE) << "COM loaded the same library";
    LPWSTR title = nullptr;
    ASSERT_EQ(command->GetTitle(nullptr, &title), S_OK);
    EXPECT_EQ(take_task_string(title), L"Open with Quillmar");
}

} // namespace
