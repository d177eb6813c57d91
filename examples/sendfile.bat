# sendfile.bat: Quibra's transfer script. The door runs it with /bin/sh (it
# is never parsed by a shell on the way: each argument arrives as it is).
#
#   $1  the caller's COM port (0 in a local call)
#   $2  the caller's connect rate in bits per second (0 in a local call)
#   $3  the file to send, or @ followed by the download list: a text file
#       with one path a line (CR LF line ends)
#
# Standard input and output are the caller's line; what this script writes
# on standard error shows on the sysop's screen only.
#
# It sends with sz from lrzsz (ZMODEM). To send with another protocol,
# change the two sz lines: "sz --ymodem" for YMODEM, "sz --xmodem" for
# XMODEM (one file at a time). Add "-e" when the line is not 8-bit clean.

rate=$2
what=$3

if [ "$rate" = "0" ]; then
    echo "sendfile.bat: a local call, nothing to send ($what)" >&2
    exit 0
fi

case "$what" in
    @*)
        list=${what#@}
        cr=$(printf '\r')
        set --
        while IFS= read -r file || [ -n "$file" ]; do
            file=${file%"$cr"}
            [ -n "$file" ] && set -- "$@" "$file"
        done < "$list"
        [ $# -gt 0 ] || exit 0
        exec sz -b -- "$@"
        ;;
    *)
        exec sz -b -- "$what"
        ;;
esac
