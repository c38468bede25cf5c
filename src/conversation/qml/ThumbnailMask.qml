import QtQuick

// The rounded corners of the composer's reference thumbnail.
RoundedMask {
    radius: 14
}
