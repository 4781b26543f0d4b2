#pragma once
// The script runners of the script library. A Script runs a text in a working directory and gives its
// output, error and exit code; a FileScript does so through a temporary file that an interpreter runs.
// BatchScript writes a shell script for /bin/sh, PowerShell one for pwsh (when it is installed).

#include <string>

namespace Quenlor {

namespace Platform {
class Processes;
}

struct ScriptResult {
    std::string output;
    std::string error;
    int exitCode = 0;
};

class Script {
public:
    virtual ~Script();
    virtual ScriptResult run(const std::string& directory, const std::string& text) = 0;
};

class FileScript : public Script {
public:
    // owner: who waits for the script (the instance), so stopping it ends the script.
    FileScript(Platform::Processes& processes, std::string owner);

    // Writes the text to a new file in the temporary folder, runs it and deletes the file again.
    ScriptResult run(const std::string& directory, const std::string& text) override;

protected:
    virtual std::string extension() const = 0;
    // Writes the file's content; the file is new and ours alone.
    virtual void write(const std::string& path, const std::string& text);
    virtual ScriptResult execute(const std::string& path, const std::string& directory) = 0;

    Platform::Processes& _processes;
    std::string _owner;
};

class BatchScript : public FileScript {
public:
    using FileScript::FileScript;

protected:
    std::string extension() const override { return "sh"; }
    ScriptResult execute(const std::string& path, const std::string& directory) override;
};

class PowerShell : public FileScript {
public:
    using FileScript::FileScript;

protected:
    std::string extension() const override { return "ps1"; }
    ScriptResult execute(const std::string& path, const std::string& directory) override;
};

} // namespace Quenlor
