// The image ids the viewer uses with the kitty graphics protocol: shared by
// the query, the decoder that reads its answer and the pictures themselves.
#pragma once

// The query's id: kitty answers it with "i=31;OK" and keeps nothing.
constexpr int kitty_query_id = 31;
// The pages' ids, in turn: each page is shown under the other id before the
// last one is deleted, so that no frame is ever without a picture.
constexpr int kitty_picture_ids[2] = {1, 2};
