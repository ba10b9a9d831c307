// The scenario desktop's workspace notices: applications that launch or quit,
// when a test says so or at scripted times after the first observer came.
#include "platform/desktop/scenario.hpp"
#include "platform/desktop/scenario_json.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace zov::platform::desktop {

using nlohmann::json;

struct ScenarioDesktop::Workspace {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<WorkspaceObserver> observers;
    struct Scripted {
        double at;
        std::int32_t pid;
        bool launch;
    };
    std::vector<Scripted> script;
    std::thread thread;
    bool stopping = false;

    ~Workspace() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }
};

std::shared_ptr<ScenarioDesktop::Workspace> ScenarioDesktop::makeWorkspace(const json& d) {
    auto ws = std::make_shared<Workspace>();
    auto it = d.find("workspace");
    if (it == d.end() || !it->is_array()) return ws;
    for (auto& e : *it) {
        if (!e.is_object()) continue;
        bool launch = e.contains("launch");
        auto pid = e.value(launch ? "launch" : "quit", json());
        if (!pid.is_number_integer()) continue;
        ws->script.push_back({finiteNumber(e.value("at", json())).value_or(0), pid.get<std::int32_t>(), launch});
    }
    std::stable_sort(ws->script.begin(), ws->script.end(), [](auto& a, auto& b) { return a.at < b.at; });
    return ws;
}

void ScenarioDesktop::addWorkspaceObserver(WorkspaceObserver observer) {
    auto* ws = workspace_.get();
    std::lock_guard lock(ws->mutex);
    ws->observers.push_back(std::move(observer));
    if (ws->script.empty() || ws->thread.joinable()) return;
    ws->thread = std::thread([this, ws] {
        const auto start = std::chrono::steady_clock::now();
        for (auto& e : ws->script) {
            std::unique_lock lock(ws->mutex);
            auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(std::max(e.at, 0.0)));
            if (ws->wake.wait_until(lock, due, [ws] { return ws->stopping; })) return;
            lock.unlock();
            setRunning(e.pid, e.launch);
        }
    });
}

void ScenarioDesktop::launchApp(std::int32_t pid) { setRunning(pid, true); }
void ScenarioDesktop::quitApp(std::int32_t pid) { setRunning(pid, false); }

void ScenarioDesktop::setRunning(std::int32_t pid, bool running) {
    auto app = markRunning(pid, running);
    if (!app) return;
    std::vector<WorkspaceObserver> observers;
    {
        std::lock_guard lock(workspace_->mutex);
        observers = workspace_->observers;
    }
    auto notice = running ? WorkspaceNotice::didLaunchApplication : WorkspaceNotice::didTerminateApplication;
    for (auto& o : observers) o(notice, *app);
}

}  // namespace zov::platform::desktop
