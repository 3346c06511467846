// The Windows Service Control Manager.

#include <windows.h>
#include <sddl.h>

#include <vector>

#include "sys/service_control.h"
#include "sys/win32_text.h"

namespace halvex::sys {
namespace {

// The multi-string form of a list: each text ends with a zero, the list with another.
std::wstring multiString(const std::vector<std::string>& items) {
    std::wstring out;
    for (const auto& item : items) {
        out += toWide(item);
        out += L'\0';
    }
    out += L'\0';
    return out;
}

std::vector<std::string> fromMultiString(const wchar_t* text) {
    std::vector<std::string> items;
    if (!text) return items;
    while (*text) {
        std::wstring item(text);
        items.push_back(toUtf8(item));
        text += item.size() + 1;
    }
    return items;
}

// SERVICE_STATUS and SERVICE_STATUS_PROCESS share these fields.
template <typename SystemStatus>
ServiceStatus fromStatus(const SystemStatus& s) {
    ServiceStatus status;
    status.state = static_cast<ServiceState>(s.dwCurrentState);
    status.controlsAccepted = s.dwControlsAccepted;
    status.checkPoint = s.dwCheckPoint;
    status.waitHint = s.dwWaitHint;
    status.win32ExitCode = s.dwWin32ExitCode;
    status.serviceSpecificExitCode = s.dwServiceSpecificExitCode;
    return status;
}

ServiceStatus fromProcessStatus(const SERVICE_STATUS_PROCESS& s) {
    ServiceStatus status = fromStatus(s);
    status.processId = s.dwProcessId;
    return status;
}

// Writes the parts of a configuration that live outside ChangeServiceConfig.
Status writeExtraConfig(SC_HANDLE service, const ServiceConfig& config) {
    std::wstring description = toWide(config.description);
    SERVICE_DESCRIPTIONW descriptionInfo{description.data()};
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &descriptionInfo))
        return lastWin32Error("set the service description");
    // None is what every service has unless told otherwise, so it is not written: some
    // service managers (Wine's) refuse the call altogether.
    if (config.sidType == ServiceConfig::SidTypeNone) return {};
    SERVICE_SID_INFO sidInfo{config.sidType};
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, &sidInfo))
        return lastWin32Error("set the service SID type");
    return {};
}

class ScmService : public Service {
public:
    ScmService(SC_HANDLE handle) : _handle(handle) {}
    ~ScmService() override { CloseServiceHandle(_handle); }

    Result<ServiceStatus> queryStatus() override {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(_handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                  &needed))
            return lastWin32Error("query the service status");
        return fromProcessStatus(status);
    }

    Status start() override {
        if (!StartServiceW(_handle, 0, nullptr)) return lastWin32Error("start the service");
        return {};
    }

    Result<ServiceStatus> control(ServiceControl control) override {
        SERVICE_STATUS status{};
        if (!ControlService(_handle, static_cast<DWORD>(control), &status))
            return lastWin32Error("control the service");
        return fromStatus(status);
    }

    Result<ServiceConfig> queryConfig() override {
        DWORD needed = 0;
        QueryServiceConfigW(_handle, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed ? needed : sizeof(QUERY_SERVICE_CONFIGW));
        auto* raw = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (!QueryServiceConfigW(_handle, raw, static_cast<DWORD>(buffer.size()), &needed))
            return lastWin32Error("read the service configuration");
        ServiceConfig config;
        config.serviceType = raw->dwServiceType;
        config.startType = raw->dwStartType;
        config.errorControl = raw->dwErrorControl;
        config.commandLine = raw->lpBinaryPathName ? toUtf8(raw->lpBinaryPathName) : "";
        config.dependencies = fromMultiString(raw->lpDependencies);
        config.account = raw->lpServiceStartName ? toUtf8(raw->lpServiceStartName) : "";
        config.displayName = raw->lpDisplayName ? toUtf8(raw->lpDisplayName) : "";

        needed = 0;
        QueryServiceConfig2W(_handle, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
        if (needed) {
            std::vector<BYTE> more(needed);
            if (QueryServiceConfig2W(_handle, SERVICE_CONFIG_DESCRIPTION, more.data(), needed, &needed)) {
                auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(more.data());
                if (description->lpDescription) config.description = toUtf8(description->lpDescription);
            }
        }
        SERVICE_SID_INFO sidInfo{};
        if (QueryServiceConfig2W(_handle, SERVICE_CONFIG_SERVICE_SID_INFO, reinterpret_cast<BYTE*>(&sidInfo),
                                 sizeof sidInfo, &needed))
            config.sidType = sidInfo.dwServiceSidType;
        return config;
    }

    Status updateConfig(const ServiceConfig& config) override {
        std::wstring commandLine = toWide(config.commandLine);
        std::wstring dependencies = multiString(config.dependencies);
        std::wstring account = toWide(config.account);
        std::wstring displayName = toWide(config.displayName);
        if (!ChangeServiceConfigW(_handle, config.serviceType, config.startType, config.errorControl,
                                  commandLine.c_str(), nullptr, nullptr, dependencies.c_str(),
                                  account.empty() ? nullptr : account.c_str(), nullptr, displayName.c_str()))
            return lastWin32Error("update the service configuration");
        return writeExtraConfig(_handle, config);
    }

    Status setRecoveryActions(const RecoveryActions& actions) override {
        std::vector<SC_ACTION> list;
        for (const auto& action : actions.actions)
            list.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(action.kind), action.delayMs});
        SERVICE_FAILURE_ACTIONSW info{};
        info.dwResetPeriod = actions.resetPeriodSeconds;
        info.cActions = static_cast<DWORD>(list.size());
        info.lpsaActions = list.data();
        if (!ChangeServiceConfig2W(_handle, SERVICE_CONFIG_FAILURE_ACTIONS, &info))
            return lastWin32Error("set the recovery actions");
        return {};
    }

    Status setSecurity(const std::string& sddl) override {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(toWide(sddl).c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr))
            return lastWin32Error("read the security descriptor");
        BOOL ok = SetServiceObjectSecurity(_handle, DACL_SECURITY_INFORMATION, descriptor);
        DWORD error = GetLastError();
        LocalFree(descriptor);
        if (!ok) return win32Error("set the service security", error);
        return {};
    }

    Status remove() override {
        if (!DeleteService(_handle)) return lastWin32Error("delete the service");
        return {};
    }

private:
    SC_HANDLE _handle;
};

class Scm : public ServiceManager {
public:
    Scm(SC_HANDLE handle, ServiceAccess access) : _handle(handle), _access(access) {}
    ~Scm() override { CloseServiceHandle(_handle); }

    Result<std::unique_ptr<Service>> open(const std::string& name) override {
        DWORD rights = _access == ServiceAccess::Administer
                           ? SERVICE_ALL_ACCESS
                           : SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | SERVICE_START | SERVICE_INTERROGATE;
        SC_HANDLE service = OpenServiceW(_handle, toWide(name).c_str(), rights);
        if (!service) return lastWin32Error("open the service " + name);
        return std::unique_ptr<Service>(new ScmService(service));
    }

    Result<std::unique_ptr<Service>> create(const std::string& name, const ServiceConfig& config) override {
        std::wstring wideName = toWide(name);
        std::wstring displayName = toWide(config.displayName);
        std::wstring commandLine = toWide(config.commandLine);
        std::wstring dependencies = multiString(config.dependencies);
        std::wstring account = toWide(config.account);
        SC_HANDLE service = CreateServiceW(_handle, wideName.c_str(), displayName.c_str(), SERVICE_ALL_ACCESS,
                                           config.serviceType, config.startType, config.errorControl,
                                           commandLine.c_str(), nullptr, nullptr, dependencies.c_str(),
                                           account.empty() ? nullptr : account.c_str(), nullptr);
        if (!service) return lastWin32Error("create the service " + name);
        std::unique_ptr<Service> handle(new ScmService(service));
        if (auto err = writeExtraConfig(service, config)) return *err;
        return handle;
    }

private:
    SC_HANDLE _handle;
    ServiceAccess _access;
};

}  // namespace

Result<std::unique_ptr<ServiceManager>> connectServiceManager(ServiceAccess access) {
    DWORD rights = access == ServiceAccess::Administer ? SC_MANAGER_ALL_ACCESS : SC_MANAGER_CONNECT;
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, rights);
    if (!scm) return lastWin32Error("connect to the service control manager");
    return std::unique_ptr<ServiceManager>(new Scm(scm, access));
}

}  // namespace halvex::sys
