// The custom action of the MSI: on removal, it finds which of the two mapping files are still the
// ones the package installed. Their components are permanent, so that Windows Installer never
// deletes a mapping file that the school edited; for each unedited file this action sets the folder
// into a property, and the package's RemoveFile rows delete exactly those files.
// An edited file is one whose MSI file hash (MsiGetFileHashW) differs from the one in the
// package's MsiFileHash table. The action never fails the removal: where it cannot tell, it keeps
// the file.

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>

namespace {

struct Mapping {
    const wchar_t* file_key;  // the File and Component key in the package
    const wchar_t* property;  // the folder of the unedited file, for the RemoveFile row
};
constexpr Mapping MAPPINGS[] = {
    {L"FachMapping", L"UNEDITED_FACH_MAPPING"},
    {L"TutorienMapping", L"UNEDITED_TUTORIEN_MAPPING"},
};

std::wstring property(MSIHANDLE install, const wchar_t* name) {
    wchar_t empty[1] = L"";
    DWORD size = 0;
    if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) return {};
    std::wstring value(size + 1, L'\0');
    size += 1;
    if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
    value.resize(size);
    return value;
}

// The first record that QUERY finds, into RECORD (to be closed by the caller); false when none.
bool first_record(MSIHANDLE database, const std::wstring& query, MSIHANDLE& record) {
    MSIHANDLE view = 0;
    if (MsiDatabaseOpenViewW(database, query.c_str(), &view) != ERROR_SUCCESS) return false;
    const bool found = MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS;
    MsiCloseHandle(view);
    return found;
}

std::wstring string_field(MSIHANDLE record, UINT field) {
    wchar_t empty[1] = L"";
    DWORD size = 0;
    if (MsiRecordGetStringW(record, field, empty, &size) != ERROR_MORE_DATA) return {};
    std::wstring value(size + 1, L'\0');
    size += 1;
    if (MsiRecordGetStringW(record, field, value.data(), &size) != ERROR_SUCCESS) return {};
    value.resize(size);
    return value;
}

// The folder the product is installed in, with a trailing backslash: that of the installed program.
std::wstring installed_folder(MSIHANDLE install, MSIHANDLE database) {
    MSIHANDLE record = 0;
    if (!first_record(database, L"SELECT `ComponentId` FROM `Component` WHERE `Component` = 'Program'", record))
        return {};
    const std::wstring component = string_field(record, 1);
    MsiCloseHandle(record);
    const std::wstring product = property(install, L"ProductCode");
    std::wstring path(MAX_PATH, L'\0');
    DWORD size = MAX_PATH;
    INSTALLSTATE state = MsiGetComponentPathW(product.c_str(), component.c_str(), path.data(), &size);
    if (state == INSTALLSTATE_MOREDATA) {
        path.assign(size + 1, L'\0');
        size += 1;
        state = MsiGetComponentPathW(product.c_str(), component.c_str(), path.data(), &size);
    }
    if (state != INSTALLSTATE_LOCAL) return {};
    path.resize(size);
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

bool unedited(MSIHANDLE database, const std::wstring& folder, const Mapping& mapping) {
    const std::wstring key = mapping.file_key;
    MSIHANDLE record = 0;
    if (!first_record(database, L"SELECT `FileName` FROM `File` WHERE `File` = '" + key + L"'", record)) return false;
    std::wstring name = string_field(record, 1);
    MsiCloseHandle(record);
    // "SHORT~1.CSV|Long name.csv": the long name is the one on the disk.
    if (const std::size_t bar = name.find(L'|'); bar != std::wstring::npos) name.erase(0, bar + 1);
    if (!first_record(
            database,
            L"SELECT `HashPart1`, `HashPart2`, `HashPart3`, `HashPart4` FROM `MsiFileHash` WHERE `File_` = '" + key +
                L"'",
            record))
        return false;
    MSIFILEHASHINFO installed{};
    installed.dwFileHashInfoSize = sizeof installed;
    for (UINT part = 0; part < 4; ++part)
        installed.dwData[part] = static_cast<ULONG>(MsiRecordGetInteger(record, part + 1));
    MsiCloseHandle(record);

    MSIFILEHASHINFO now{};
    now.dwFileHashInfoSize = sizeof now;
    if (MsiGetFileHashW((folder + name).c_str(), 0, &now) != ERROR_SUCCESS) return false;
    for (UINT part = 0; part < 4; ++part)
        if (now.dwData[part] != installed.dwData[part]) return false;
    return true;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall FindUneditedMappings(MSIHANDLE install) {
    const MSIHANDLE database = MsiGetActiveDatabase(install);
    if (database == 0) return ERROR_SUCCESS;
    const std::wstring folder = installed_folder(install, database);
    if (!folder.empty()) {
        for (const Mapping& mapping : MAPPINGS)
            if (unedited(database, folder, mapping)) MsiSetPropertyW(install, mapping.property, folder.c_str());
    }
    MsiCloseHandle(database);
    return ERROR_SUCCESS;
}
