// The machine-wide single-instance marker on Windows: a named manual-reset
// event that is never signalled; only its existence counts. The kernel drops
// it when the last handle closes, however the holder ends.
// Threat: any account may create an event in the global namespace, so a
// standard user could take the name first to stop every update. A taken
// name counts as another updater only when its owner is an account a
// standard user cannot give to an object (this process's own, the
// administrators, the system); any other holder is reported as other_account.
#include "platform/single_instance.h"

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <vector>

namespace platform {

// The event's handle, closed with the state.
struct single_instance::state {
    HANDLE event = nullptr;
    ~state() {
        ::CloseHandle(event);  // result ignored: the name is released either way
    }
};

namespace {

// TAMSA_INSTANCE_SCOPE, when set, makes a marker of its own, so that test
// runs in one Wine prefix never meet each other's updaters; a normal start
// has no scope.
std::wstring scoped_name(const std::wstring& name) {
    wchar_t scope[128] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"TAMSA_INSTANCE_SCOPE", scope, 128);
    if (length == 0 || length >= 128) return name;
    return name + L"@" + scope;
}

// One SID the token names (TokenUser or TokenOwner); empty when it cannot be read.
std::vector<unsigned char> token_sid(HANDLE token, TOKEN_INFORMATION_CLASS which) {
    DWORD size = 0;
    (void)::GetTokenInformation(token, which, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, which, buffer.data(), size, &size)) return {};
    return buffer;
}

// This process's user, or the owner its new objects get (the administrators
// group for an elevated administrator).
bool is_this_account(PSID owner) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const std::vector<unsigned char> user = token_sid(token, TokenUser);
    const std::vector<unsigned char> default_owner = token_sid(token, TokenOwner);
    ::CloseHandle(token);  // result ignored: query-only handle
    return (!user.empty() && ::EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) ||
           (!default_owner.empty() &&
            ::EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(default_owner.data())->Owner));
}

// Whether an existing event was made by an updater: its owner is this
// account, the administrators or the system.
bool made_by_an_updater(HANDLE event) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(event, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool trusted = owner != nullptr && (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                              ::IsWellKnownSid(owner, WinLocalSystemSid) || is_this_account(owner));
    ::LocalFree(descriptor);
    return trusted;
}

// The same for an event this process may not open in full: opened to read
// its owner only. One whose owner cannot even be read is another account's.
bool made_by_an_updater(const std::wstring& name) {
    HANDLE event = ::OpenEventW(READ_CONTROL, FALSE, name.c_str());
    if (event == nullptr) return false;
    const bool trusted = made_by_an_updater(event);
    ::CloseHandle(event);  // result ignored: opened only to read the owner
    return trusted;
}

}  // namespace

single_instance::single_instance(const std::wstring& name) {
    const std::wstring scoped = scoped_name(name);
    // The owner is named explicitly: it is the one Windows gives new objects
    // anyway, but Wine leaves it out, and the next updater looks for it.
    std::vector<unsigned char> owner;
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        owner = token_sid(token, TokenOwner);
        ::CloseHandle(token);  // result ignored: query-only handle
    }
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (!owner.empty() && ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        ::SetSecurityDescriptorOwner(&descriptor, reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner, FALSE)) {
        attributes.lpSecurityDescriptor = &descriptor;
    }
    HANDLE event = ::CreateEventW(&attributes, TRUE, FALSE, scoped.c_str());
    // Read at once: any later call may change the thread's last error.
    const DWORD error = ::GetLastError();
    error_ = static_cast<int>(error);
    if (event != nullptr && error != ERROR_ALREADY_EXISTS) {
        state_ = std::make_unique<state>();
        state_->event = event;
        result_ = result::created;
        return;
    }
    if (event == nullptr && error != ERROR_ACCESS_DENIED) {
        result_ = result::failed;
        return;
    }
    // The name exists (and may not be opened in full when event is null): whose is it?
    const bool updater = event != nullptr ? made_by_an_updater(event) : made_by_an_updater(scoped);
    if (event != nullptr) ::CloseHandle(event);  // result ignored: the handle was only a probe
    result_ = updater ? result::already_exists : result::other_account;
}

single_instance::~single_instance() = default;

}  // namespace platform
