// Inputs for the microbenchmarks: the same tree shape, at any size, as an
// in-memory volume and as a filled directory table.
#pragma once

#include <cstdint>

#include "tests/fake/fake_volume.h"
#include "tree/dir_table.h"

// A volume of `directories` directories below the root, ten to a parent,
// each holding two files. Call recording is off.
void FillVolume(FakeVolume& volume, std::int32_t directories);

// The table a scan of FillVolume's tree gives: the root and `directories`
// entries, siblings in one run each.
void FillTable(NodeTable& table, std::int32_t directories);
