/*
 * Runs script texts through an interpreter by way of a temporary file. run names a new file in the
 * temporary folder from a fresh UUID and the subclass's extension. write creates the file
 * exclusively and stores the text plus a newline, and execute hands its path to Processes with the
 * instance as owner. The FileRemover made after writing deletes the file whether execute returns
 * or throws.
 */
#include "Libs/script/FileScript.h"

#include "platform/Processes.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Quenlor {

namespace {

// Deletes the script file on every way out.
class FileRemover {
public:
    explicit FileRemover(std::string path) : _path(std::move(path)) {}
    // Errors are swallowed because an exception leaving a destructor during unwinding would end
    // the program.
    ~FileRemover() {
        try {
            Poco::File(_path).remove();
        } catch (...) {
        }
    }

private:
    std::string _path;
};

ScriptResult fromProcess(const Platform::ProcessResult& result) { return {result.output, result.error, result.exitCode}; }

} // namespace

Script::~Script() = default;

FileScript::FileScript(Platform::Processes& processes, std::string owner) : _processes(processes), _owner(std::move(owner)) {}

ScriptResult FileScript::run(const std::string& directory, const std::string& text) {
    const std::string path = Poco::Path(Poco::Path::temp(), Poco::UUIDGenerator::defaultGenerator().createOne().toString() +
                                                             "." + extension())
                                 .toString();
    write(path, text);
    // Made only once write has succeeded. When it fails, write has removed its own file, or fopen
    // made none.
    FileRemover remover(path);
    return execute(path, directory);
}

void FileScript::write(const std::string& path, const std::string& text) {
    // "x": never through a file or link someone else put there first.
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file) throw Poco::CreateFileException(path + ": " + std::strerror(errno));
    const std::string content = text + "\n";
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        Poco::File(path).remove();
        throw Poco::WriteFileException(path);
    }
}

ScriptResult BatchScript::execute(const std::string& path, const std::string& directory) {
    return fromProcess(_processes.run({"/bin/sh", {path}, directory, std::string(), _owner}));
}

ScriptResult PowerShell::execute(const std::string& path, const std::string& directory) {
    try {
        return fromProcess(_processes.run({"pwsh", {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Unrestricted", "-File", path},
                                           directory, std::string(), _owner}));
    } catch (const Poco::SystemException& e) {
        // The SystemException with ENOENT is taken as pwsh being absent; every other failure is
        // rethrown unchanged.
        if (e.code() == ENOENT) throw Poco::NotFoundException("PowerShell scripts need pwsh, which is not installed");
        throw;
    }
}

} // namespace Quenlor
