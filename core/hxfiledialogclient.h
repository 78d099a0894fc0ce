#pragma once

#include <string>
#include <vector>

// Mixin of a window that asks the user for files: what the dialog was set up with and
// what was chosen. The window answers the dialog's outcome.
class HxFileDialogClient
{
public:
    HxFileDialogClient() = default;
    virtual ~HxFileDialogClient() = default;

    HxFileDialogClient(const HxFileDialogClient &) = delete;
    HxFileDialogClient &operator=(const HxFileDialogClient &) = delete;

    virtual void fileSelected(const std::string &fileName) = 0;
    virtual void filesSelected(const std::vector<std::string> &fileNames) = 0;
    virtual void fileDialogOpened() {}
    virtual void fileDialogClosed(int result) = 0;

protected:
    std::string m_dialogTitle;
    std::string m_dialogFolder;
    std::string m_dialogFilter;
    std::string m_selectedFile;
    std::vector<std::string> m_selectedFiles;
    int m_dialogMode = 0;
};
