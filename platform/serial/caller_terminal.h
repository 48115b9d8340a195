// What today's caller terminals need from the wire besides UTF-8. Their Backspace key sends
// DEL (7Fh) where the door, like the terminals of its day, expects BS (08h). And a VT-class
// terminal leaves the cursor where it was at a clear screen, where an ANSI-BBS terminal puts
// it home: the door's screens would start below whatever the client showed before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::wires {

// Every DEL in Bytes becomes BS.
void DelToBackspace(std::uint8_t* bytes, std::size_t count);

// The Enter key as clients send it: CR, CR LF or CR NUL (Telnet's line ends), or a lone LF
// (a client that edits the line itself, as plink does on rlogin and telnet, sends LF for
// it). Each reaches the door as one CR. State carries over between calls.
class EnterKey {
  public:
    // Byte as the door gets it; false when it is the second half of a line end.
    bool Take(std::uint8_t& byte);

  private:
    bool afterCr_ = false;
};

// Watches the bytes going to the caller for a clear screen (ESC [ 2 J) and puts the cursor
// home (ESC [ H) after each, as an ANSI-BBS terminal does by itself. The sequence may come
// a byte at a time, across any number of calls.
class ClearScreenHome {
  public:
    // Byte has just been queued in Out; appends the home when it completed a clear screen.
    void After(std::uint8_t byte, std::vector<std::uint8_t>& out);

  private:
    std::size_t matched_ = 0;  // bytes of ESC [ 2 J seen so far
};

}  // namespace platform::wires
