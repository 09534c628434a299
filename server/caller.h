// Who is calling: the token check every authenticated endpoint starts with.
#pragma once

#include <httplib.h>

#include "server/access.h"
#include "server/accounts.h"
#include "server/file_tree.h"
#include "server/services.h"

namespace lumvale::server {

// The device behind the request's bearer token; ApiError 401 otherwise.
DeviceAuth caller(Services& services, const httplib::Request& req);

// Uploads, downloads and updates of a device the operator paused
// (ransomware protection) are refused with 403 naming the reason.
void require_active(const DeviceAuth& device);

Access access_of(Services& services, const DeviceAuth& device);
Actor actor_of(const DeviceAuth& device);

}  // namespace lumvale::server
