/*
 * Watches a process through a handle held open for the object's lifetime; a wait with a timeout of
 * zero polls for its end.
 */
#include <windows.h>

#include "service/manager/owner_process.h"

namespace halvex::svc {
namespace {

class HandleProcess final : public OwnerProcess {
public:
    explicit HandleProcess(HANDLE handle) : _handle(handle) {}
    ~HandleProcess() override { CloseHandle(_handle); }
    bool hasExited() override { return WaitForSingleObject(_handle, 0) == WAIT_OBJECT_0; }

private:
    HANDLE _handle;
};

}  // namespace

std::unique_ptr<OwnerProcess> openOwnerProcess(std::uint32_t pid) {
    if (pid == 0) return nullptr;
    // SYNCHRONIZE is the access right that WaitForSingleObject needs in hasExited().
    HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!handle) return nullptr;
    return std::make_unique<HandleProcess>(handle);
}

}  // namespace halvex::svc
