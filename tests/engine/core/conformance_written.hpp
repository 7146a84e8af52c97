#pragma once

#include <string>
#include <vector>

#include "conformance.hpp"

// A universe written out as text, and read back: the facts of each universe
// a fresh seed once found the model and the kernel disagreeing on, kept in
// kept_universes.txt as they were drawn, so that it is made and compared
// every run whatever the generator draws from that seed later. One line a
// fact, every number as a number (ls -n's), modes in octal:
//
//   universe <its label, to the line's end>
//   user <uid> <name> <login group> listed|unlisted
//   group <gid> <name> <member uid>...
//   writer <uid> session <gid>...
//   folder <spot>                      (one line each, from the top down)
//   file <spot>
//   set-up aim=<save|make_folder|enter|remove> levels=<n> second_name=<0|1>
//          ext4=<0|1> through_home=<0|1> facts_alone=<0|1>
//          link_at_copy=<0|1> odd_bytes=<two hex digits a byte|->
//   probe kind=<kind> actor=<uid> at=<folder number|file> bits=<octal>
//         group=<gid> user=<uid> for_group=<0|1>
//   end
//
// where a spot is `owner=<uid> group=<gid> mode=<octal> flags=<number>
// acl=<entries|-> group_entry=<bits|-> defaults=<entries|-> default_owner=
// <bits|->` and entries are `u:<uid>:<bits>` and `g:<gid>:<bits>` joined by
// commas. Blank lines and lines starting with # (why a universe is kept)
// are passed by. How the universe's plan is found is not written: a kept
// universe is planned by the judgement as it is.
namespace tavrolin::test_support::conformance {

std::string written(const Universe& universe);

// The universes `text` holds, in order; `fault` names the first line that is
// not as above, where one is not (and the universes are then none).
struct Kept {
    std::vector<Universe> universes;
    std::string fault;
};
Kept read_kept(const std::string& text);

}  // namespace tavrolin::test_support::conformance
