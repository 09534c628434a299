// Folders a step creates, remembered so that the step can take them back
// when it fails: `init` leaves no folder behind that it made for nothing.
//
//   MadeFolders made;
//   made.make(root);                 // root and its missing parents
//   made.will_make(root / ".lumvale"); // another call creates this one
//   ...
//   made.undo();                     // on failure
#pragma once

#include <filesystem>
#include <vector>

namespace lumvale {

class MadeFolders {
public:
    // Creates `folder` and its missing parents; an IoError when it cannot.
    void make(const std::filesystem::path& folder);
    // Records `folder` and its missing parents as made here; call it just
    // before the step that creates them.
    void will_make(const std::filesystem::path& folder);
    // Removes the recorded folders, innermost first, each only when it is
    // empty; folders that existed before are never touched. Never fails.
    void undo() noexcept;

private:
    std::vector<std::filesystem::path> made_;  // in creation order: outermost first
};

}  // namespace lumvale
