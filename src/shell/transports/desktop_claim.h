#pragma once

// One desktop window per profile. The window of a profile owns a name on the session bus derived from the
// profile's data folder, so two profiles run side by side; a later launch of the same profile finds the
// name owned, asks its owner to raise its window and ends before it opens the database. The bus drops the
// name of a process that ends, however it ends, so a claim never outlives its window.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tavelo::shell {

enum class ClaimOutcome {
    Ours,                 // this launch shows the profile's window
    RaisedRunningWindow,  // another launch shows it and was asked to raise it: this launch ends
    RunningWindowSilent,  // another launch holds the profile but never answered (it is ending): this one ends
    NoSessionBus,         // without a bus nothing tells the launches apart: this launch shows a window
    NoDisplay,            // nothing to show a window on: the window's start says so
};

class DesktopClaim {
public:
    // Opens the display (GTK) and takes the claim of `profile_dir`, or asks its holder for the window.
    // Blocks while a holder that is ending does not answer, bounded by the staged stop of its recording.
    static DesktopClaim take(const std::filesystem::path& profile_dir);
    ~DesktopClaim();
    DesktopClaim(DesktopClaim&&) noexcept;
    DesktopClaim& operator=(DesktopClaim&&) noexcept;
    DesktopClaim(const DesktopClaim&) = delete;
    DesktopClaim& operator=(const DesktopClaim&) = delete;

    ClaimOutcome outcome() const { return outcome_; }
    // The bus name of the profile, for the log.
    const std::string& bus_name() const { return bus_name_; }
    // What a later launch's request runs, on the main loop; only while the claim is ours.
    void on_raise(std::function<void()> raise);

    struct Held;

private:
    DesktopClaim(ClaimOutcome outcome, std::string bus_name, std::unique_ptr<Held> held);

    ClaimOutcome outcome_;
    std::string bus_name_;
    std::unique_ptr<Held> held_;
};

// The bus name of the profile in `profile_dir`: the application's id and a digest of the folder's path.
std::string profile_bus_name(const std::filesystem::path& profile_dir);

}  // namespace tavelo::shell
