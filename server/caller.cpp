/*
 * Turns a request's Authorization header into the device, rights and actor that handlers work
 * with. caller() comes first, since the other functions take its DeviceAuth; it does not look at
 * paused, so an endpoint that must refuse paused devices also calls require_active().
 */
#include "server/caller.h"

#include "server/api_error.h"

namespace lumvale::server {

DeviceAuth caller(Services& services, const httplib::Request& req) {
    DeviceAuth device = services.accounts.authenticate(req.get_header_value("Authorization"));
    // Reached only for a live token, as authenticate() throws otherwise.
    services.accounts.touch(device);
    return device;
}

void require_active(const DeviceAuth& device) {
    if (device.paused) {
        throw ApiError(403,
                       "This computer is paused by ransomware protection: an unusually large burst of file "
                       "changes was detected. An administrator must switch it back on.",
                       {{"paused", true}});
    }
}

Access access_of(Services& services, const DeviceAuth& device) {
    return Access(device.user.is_admin, services.accounts.grants(device.user.id));
}

Actor actor_of(const DeviceAuth& device) {
    return Actor{device.user.id, device.device_id, device.user.quota_bytes};
}

}  // namespace lumvale::server
