/* Sends INQUIRY to a drive through the SG_IO ioctl, the way the tool's drive access talks to it,
 * and prints what the drive says it is:
 *
 *   sgio_inquiry [DEVICE]      (default /dev/sr0)
 *   /dev/sr0: peripheral type 5, vendor "QEMU", product "QEMU DVD-ROM", revision "2.5+"
 *
 * Opened read-only and non-blocking: the sr driver allows INQUIRY on such an open, and without
 * O_NONBLOCK an open of a drive with no medium fails. Exit status 0 when the drive answered,
 * 1 with the reason on standard error otherwise. */
#include <errno.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

/* Copies a space-padded ASCII field of the reply without its padding. */
static void field(const unsigned char* reply, int offset, int length, char* out) {
    while (length > 0 && reply[offset + length - 1] == ' ')
        --length;
    memcpy(out, reply + offset, (size_t)length);
    out[length] = '\0';
}

int main(int argc, char** argv) {
    const char* device = argc > 1 ? argv[1] : "/dev/sr0";
    const int fd = open(device, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        fprintf(stderr, "sgio_inquiry: cannot open %s: %s\n", device, strerror(errno));
        return 1;
    }

    unsigned char cdb[6] = {0x12, 0, 0, 0, 36, 0}; /* INQUIRY, 36 bytes of standard data */
    unsigned char reply[36] = {0};
    unsigned char sense[32] = {0};
    sg_io_hdr_t io;
    memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.dxfer_len = sizeof reply;
    io.dxferp = reply;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = 10000; /* milliseconds */

    if (ioctl(fd, SG_IO, &io) < 0) {
        fprintf(stderr, "sgio_inquiry: SG_IO on %s failed: %s\n", device, strerror(errno));
        close(fd);
        return 1;
    }
    close(fd);
    if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK) {
        fprintf(stderr,
                "sgio_inquiry: INQUIRY on %s failed: SCSI status 0x%02x, host 0x%x, driver 0x%x, "
                "sense %02x/%02x/%02x\n",
                device, io.status, io.host_status, io.driver_status, sense[2] & 0x0f, sense[12],
                sense[13]);
        return 1;
    }
    if (sizeof reply - (size_t)io.resid < 36) {
        fprintf(stderr, "sgio_inquiry: %s answered INQUIRY with %d bytes, fewer than 36\n", device,
                (int)(sizeof reply) - io.resid);
        return 1;
    }

    char vendor[9], product[17], revision[5];
    field(reply, 8, 8, vendor);
    field(reply, 16, 16, product);
    field(reply, 32, 4, revision);
    printf("%s: peripheral type %d, vendor \"%s\", product \"%s\", revision \"%s\"\n", device,
           reply[0] & 0x1f, vendor, product, revision);
    return 0;
}
