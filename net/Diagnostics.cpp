#include "net/Diagnostics.h"

#include <iostream>
#include <mutex>
#include <utility>

namespace {

std::mutex& sinkLock() {
    static std::mutex lock;
    return lock;
}

DiagnosticSink& installedSink() {
    static DiagnosticSink sink;
    return sink;
}

}  // namespace

void writeDiagnostic(DiagnosticStream stream, std::string_view line) {
    const std::lock_guard<std::mutex> guard(sinkLock());
    if (const DiagnosticSink& sink = installedSink()) {
        sink(stream, line);
        return;
    }
    // The C++ streams, synchronised with C stdio: a line keeps its place among other output of the
    // process, and a program that silences std::cout silences these lines too.
    std::ostream& out = stream == DiagnosticStream::standardError ? std::cerr : std::cout;
    out << line << '\n';
    out.flush();
}

DiagnosticSink installDiagnosticSink(DiagnosticSink sink) {
    const std::lock_guard<std::mutex> guard(sinkLock());
    return std::exchange(installedSink(), std::move(sink));
}

ScopedDiagnosticSink::ScopedDiagnosticSink(DiagnosticSink sink)
    : previous(installDiagnosticSink(std::move(sink))) {}

ScopedDiagnosticSink::~ScopedDiagnosticSink() { installDiagnosticSink(std::move(previous)); }
