/*
 * Builds a DeliveryBody by copying four members of a Delivery over unchanged.
 */
#include "kesta/cloud/dorsk_review_records.hpp"

namespace kesta::cloud {

DeliveryBody delivery_body(const Delivery& delivery) {
    return DeliveryBody{delivery.url, delivery.scope, delivery.files, delivery.bytes};
}

} // namespace kesta::cloud
