// What the launch tab holder and the tab parking need of the navigation downloads: noting a URL
// whose navigation became a download, and asking whether a URL is one. Until navigation downloads
// are kept on disk, the notes last for the process.
#pragma once

#include <string>

namespace velto_host {

void NoteNavigationDownload(const std::string& url, const std::string& profile);
bool IsNavigationDownload(const std::string& url, const std::string& profile);

}  // namespace velto_host
