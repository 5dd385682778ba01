#!/usr/bin/perl
# SNPP peer for the tests: a Net::SNPP::Server on a free loopback port.
# Prints the port on standard output, then serves one client after another
# until it is stopped.  Each page sent is appended to RECORD as one line:
# pager id, a tab, the message text.
#
#   perl snpp_peer.pl RECORD
use strict;
use warnings;
use IO::Handle;
use Socket qw(sockaddr_in);
use Net::SNPP::Server;

my $record = shift @ARGV or die "usage: snpp_peer.pl RECORD\n";
open(my $rec, '>>', $record) or die "cannot open $record: $!\n";
$rec->autoflush(1);

my $server = Net::SNPP::Server->new(Port => 0, BindTo => '127.0.0.1');
my ($port) = sockaddr_in(getsockname($server->socket()));
$server->callback('write_log', sub { });
$server->callback('process_page', sub {
    my ($pager, $page, $results) = @_;
    print $rec "$pager->[0]\t$page->{mess}\n";
    return 1;
});

STDOUT->autoflush(1);
print "$port\n";

while (1) {
    my $client = $server->client();
    next unless $client;
    $server->handle_client($client);
    close($client);
}
