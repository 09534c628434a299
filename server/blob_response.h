// Sending stored content: the whole blob or one byte range of it, streamed
// from disk in CHUNK pieces, never held whole in memory.
#pragma once

#include <httplib.h>

#include <string>

#include "server/blob_store.h"

namespace lumvale::server {

// Answers 200 with the blob, or 206 with exactly the bytes of the request's
// Range header (ApiError 416 for a range outside the content).
void send_blob(const httplib::Request& req, httplib::Response& res, const BlobStore& blobs,
               const BlobInfo& blob);

}  // namespace lumvale::server
