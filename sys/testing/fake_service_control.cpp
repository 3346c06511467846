#include "sys/testing/fake_service_control.h"

namespace halvex::sys::testing {
namespace {

Error missing() {
    return Error("The specified service does not exist as an installed service.", ServiceError::DoesNotExist);
}

class FakeHandle : public Service {
public:
    FakeHandle(FakeServiceControl& control, std::string name) : _control(control), _name(std::move(name)) {}

    Result<ServiceStatus> queryStatus() override {
        return withService<ServiceStatus>("query", [](FakeService& s) -> Result<ServiceStatus> {
            if (s.queryError) return *s.queryError;
            if (!s.statusScript.empty()) {
                s.status = s.statusScript.front();
                if (s.statusScript.size() > 1) s.statusScript.pop_front();
            }
            return s.status;
        });
    }

    Status start() override {
        return withService<bool>("start", [](FakeService& s) -> Result<bool> {
                   if (s.startError) return *s.startError;
                   if (s.status.state != ServiceState::Stopped)
                       return Error("An instance of the service is already running.", ServiceError::AlreadyRunning);
                   ++s.starts;
                   s.statusScript.clear();
                   if (s.onStart)
                       s.onStart(s);
                   else
                       s.status = ServiceStatus{.state = ServiceState::Running, .controlsAccepted = ServiceAccepts::Stop};
                   return true;
               })
            .status();
    }

    Result<ServiceStatus> control(ServiceControl control) override {
        std::string verb = "control " + std::to_string(static_cast<std::uint32_t>(control));
        return withService<ServiceStatus>(verb, [control](FakeService& s) -> Result<ServiceStatus> {
            if (s.controlError) return *s.controlError;
            if (s.status.state == ServiceState::Stopped)
                return Error("The service has not been started.", ServiceError::NotActive);
            if (control == ServiceControl::Stop) {
                ++s.stops;
                s.statusScript.clear();
                if (s.onStop)
                    s.onStop(s);
                else
                    s.status = ServiceStatus{.state = ServiceState::Stopped};
            }
            return s.status;
        });
    }

    Result<ServiceConfig> queryConfig() override {
        return withService<ServiceConfig>("queryConfig", [](FakeService& s) -> Result<ServiceConfig> {
            if (s.queryConfigError) return *s.queryConfigError;
            return s.config;
        });
    }

    Status updateConfig(const ServiceConfig& config) override {
        return withService<bool>("updateConfig", [&config](FakeService& s) -> Result<bool> {
                   if (s.updateConfigError) return *s.updateConfigError;
                   s.config = config;
                   return true;
               })
            .status();
    }

    Status setRecoveryActions(const RecoveryActions& actions) override {
        return withService<bool>("setRecoveryActions", [&actions](FakeService& s) -> Result<bool> {
                   if (s.recoveryError) return *s.recoveryError;
                   s.recovery = actions;
                   return true;
               })
            .status();
    }

    Status setSecurity(const std::string& sddl) override {
        return withService<bool>("setSecurity", [&sddl](FakeService& s) -> Result<bool> {
                   if (s.securityError) return *s.securityError;
                   s.sddl = sddl;
                   return true;
               })
            .status();
    }

    Status remove() override {
        return withService<bool>("delete", [](FakeService& s) -> Result<bool> {
                   if (s.removeError) return *s.removeError;
                   if (s.markedForDelete)
                       return Error("The specified service has been marked for deletion.",
                                    ServiceError::MarkedForDelete);
                   s.markedForDelete = true;
                   return true;
               })
            .status();
    }

private:
    template <typename T, typename F>
    Result<T> withService(const std::string& verb, F f) {
        std::lock_guard lock(_control.mutex());
        _control.record(verb + " " + _name);
        auto& services = _control.services();
        auto it = services.find(_name);
        if (it == services.end()) return missing();
        return f(it->second);
    }

    FakeServiceControl& _control;
    std::string _name;
};

class FakeManager : public ServiceManager {
public:
    explicit FakeManager(FakeServiceControl& control) : _control(control) {}

    Result<std::unique_ptr<Service>> open(const std::string& name) override {
        std::lock_guard lock(_control.mutex());
        _control.record("open " + name);
        auto& services = _control.services();
        auto it = services.find(name);
        if (it == services.end()) return missing();
        if (it->second.openError) return *it->second.openError;
        return std::unique_ptr<Service>(new FakeHandle(_control, name));
    }

    Result<std::unique_ptr<Service>> create(const std::string& name, const ServiceConfig& config) override {
        std::lock_guard lock(_control.mutex());
        _control.record("create " + name);
        if (_control.createError) return *_control.createError;
        auto& services = _control.services();
        if (services.count(name)) return Error("The specified service already exists.", ServiceError::Exists);
        services[name].config = config;
        return std::unique_ptr<Service>(new FakeHandle(_control, name));
    }

private:
    FakeServiceControl& _control;
};

}  // namespace

FakeService& FakeServiceControl::add(const std::string& name, FakeService service) {
    std::lock_guard lock(_mutex);
    return _services[name] = std::move(service);
}

FakeService& FakeServiceControl::service(const std::string& name) {
    std::lock_guard lock(_mutex);
    return _services.at(name);
}

bool FakeServiceControl::exists(const std::string& name) const {
    std::lock_guard lock(_mutex);
    return _services.count(name) > 0;
}

Result<std::unique_ptr<ServiceManager>> FakeServiceControl::connect() {
    std::lock_guard lock(_mutex);
    _calls.push_back("connect");
    if (connectError) return *connectError;
    return std::unique_ptr<ServiceManager>(new FakeManager(*this));
}

std::function<Result<std::unique_ptr<ServiceManager>>()> FakeServiceControl::connector() {
    return [this] { return connect(); };
}

std::vector<std::string> FakeServiceControl::calls() const {
    std::lock_guard lock(_mutex);
    return _calls;
}

void FakeServiceControl::clearCalls() {
    std::lock_guard lock(_mutex);
    _calls.clear();
}

void FakeServiceControl::record(std::string call) { _calls.push_back(std::move(call)); }

}  // namespace halvex::sys::testing
