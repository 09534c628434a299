/*
 * Asks the Windows shell for a folder's path through functions looked up at run time. Identifier
 * text is parsed into a FolderId and then takes the same route as a ready one. A missing library
 * or function, like a refusal by the shell, ends as an empty answer.
 */
#include "platform/known_folder.h"

#include <windows.h>

#include <string>

namespace lumvale::platform {

namespace {

using ClsidFromString = LONG(WINAPI*)(const wchar_t*, FolderId*);
using GetKnownFolderPath = LONG(WINAPI*)(const FolderId*, DWORD, HANDLE, wchar_t**);
using TaskMemFree = void(WINAPI*)(void*);

struct Shell {
    ClsidFromString clsid_from_string = nullptr;
    GetKnownFolderPath get_known_folder_path = nullptr;
    TaskMemFree task_mem_free = nullptr;
};

// Loaded once and kept: the libraries stay for the life of the process.
const Shell& shell() {
    // A function-local static is initialised once, even when several threads arrive together.
    static const Shell s = [] {
        Shell out;
        HMODULE ole32 = ::LoadLibraryW(L"ole32.dll");
        HMODULE shell32 = ::LoadLibraryW(L"shell32.dll");
        // Without either library all three pointers stay null, which the callers test for.
        if (!ole32 || !shell32) return out;
        out.clsid_from_string =
            reinterpret_cast<ClsidFromString>(reinterpret_cast<void*>(::GetProcAddress(ole32, "CLSIDFromString")));
        out.task_mem_free =
            reinterpret_cast<TaskMemFree>(reinterpret_cast<void*>(::GetProcAddress(ole32, "CoTaskMemFree")));
        out.get_known_folder_path = reinterpret_cast<GetKnownFolderPath>(
            reinterpret_cast<void*>(::GetProcAddress(shell32, "SHGetKnownFolderPath")));
        return out;
    }();
    return s;
}

}  // namespace

std::optional<std::filesystem::path> known_folder_path(const FolderId& id) {
    const Shell& s = shell();
    // The free function is required too, since the shell allocates the path it returns.
    if (!s.get_known_folder_path || !s.task_mem_free) return std::nullopt;
    wchar_t* found = nullptr;
    LONG hr = s.get_known_folder_path(&id, 0, nullptr, &found);
    std::optional<std::filesystem::path> out;
    // The text is copied here, before its buffer is freed below.
    if (hr == 0 && found && *found) out = std::filesystem::path(std::wstring(found));
    if (found) s.task_mem_free(found);
    return out;
}

std::optional<std::filesystem::path> known_folder_path(std::string_view id_text) {
    const Shell& s = shell();
    if (!s.clsid_from_string) return std::nullopt;
    std::wstring text(id_text.begin(), id_text.end());  // identifiers are ASCII
    FolderId id{};
    if (s.clsid_from_string(text.c_str(), &id) != 0) return std::nullopt;
    return known_folder_path(id);
}

}  // namespace lumvale::platform
