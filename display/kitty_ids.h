// The image ids the viewer uses with the kitty graphics protocol: shared by
// the query, the decoder that reads its answer and the pictures themselves.
#pragma once

// The query's id: kitty answers it with "i=31;OK" and keeps nothing.
constexpr int kitty_query_id = 31;
// The pages' id.
constexpr int kitty_picture_id = 1;
