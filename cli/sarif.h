// SARIF 2.1.0, the results format that code-scanning services read: one run
// whose rules are the finding catalogue, one result per stored finding at the
// source line of its record. Written in pieces, so that a batch streams its
// files' results as they come; no piece ever holds a cell's text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/document.h"

namespace tabulix::cli {

// `path` as a URI reference relative to the current folder: "data/a.csv",
// "../in/b%20c.csv"; each byte other than a letter, digit, "-._~" or "/"
// percent-encoded. A path that cannot be made relative becomes a file: URI.
std::string sarifUri(const std::string& path);

// The results of one diagnosed file, one JSON object per line without a
// final line break, empty when the document stored no finding. `artifact`
// is the file's place in the run's artifacts.
std::string sarifResults(const Document& document, const std::string& uri, std::size_t artifact);

// The run's entry for one file: its location, and when it was read its
// length, SHA-256 and the count of every finding code (counts go on past
// the findings stored as results).
std::string sarifArtifact(const std::string& uri, const Document* document);

// A file that could not be read: an error notification naming it.
std::string sarifNotification(const std::string& uri, std::size_t artifact,
                              const std::string& sentence);

// The log up to the first result, and from after the last result to its
// end (artifacts and the invocation with its exit status).
std::string sarifBegin();
std::string sarifEnd(const std::vector<std::string>& artifacts,
                     const std::vector<std::string>& notifications, int exitStatus);

}  // namespace tabulix::cli
