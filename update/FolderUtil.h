// Making and cleaning folders on this computer. Paths are joined "%s\%s"
// with one backslash and nothing normalised. Failures to delete are ignored:
// a file in use or read-only stays, and the clean goes on with the rest.
#pragma once

#include <string>

// Makes root\name (one level; the parent must exist). 1 when something, a
// folder or even a file, is there afterwards; 0 when it could not be made.
int EnsureFolder(const std::string& name, const std::string& root);
// Deletes everything inside folder, recursively, keeping the folder and every
// entry whose name begins with ".". A symbolic link is removed itself, never
// followed, so a clean cannot reach outside the folder.
void DeleteFolderContents(const std::string& folder);
// Deletes the files in folder that match pattern (e.g. "*.TMP"); folders and
// names beginning with "." are left alone, sub-folders are not entered.
void DeleteMatchingFiles(const std::string& folder, const std::string& pattern);
