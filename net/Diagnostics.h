#pragma once

#include <functional>
#include <string_view>

// The stream a diagnostic line belongs on when nobody captures it.
enum class DiagnosticStream { standardOutput, standardError };

// Receives each diagnostic line, without its line end; a line may hold embedded line breaks.
using DiagnosticSink = std::function<void(DiagnosticStream stream, std::string_view line)>;

// Every diagnostic line of the libraries goes through here. Without an installed sink the line goes to
// std::cout or std::cerr with a line end and the stream is flushed, so a reader of the stream sees
// it at once. Lines from several threads never mix.
void writeDiagnostic(DiagnosticStream stream, std::string_view line);

// Sends the lines to `sink` from now on (an empty sink restores the standard streams) and returns the
// sink that was installed before. The sink is called under a lock: it must not write a diagnostic.
DiagnosticSink installDiagnosticSink(DiagnosticSink sink);

// Captures the lines for as long as it lives and then puts the previous sink back.
class ScopedDiagnosticSink {
  public:
    explicit ScopedDiagnosticSink(DiagnosticSink sink);
    ~ScopedDiagnosticSink();
    ScopedDiagnosticSink(const ScopedDiagnosticSink&) = delete;
    ScopedDiagnosticSink& operator=(const ScopedDiagnosticSink&) = delete;

  private:
    DiagnosticSink previous;
};
