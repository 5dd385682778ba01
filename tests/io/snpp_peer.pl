#!/usr/bin/perl
# SNPP peer for the tests: a Net::SNPP::Server on a free loopback port.
# Prints the port on standard output, then serves one client after another
# until it is stopped.  Each page sent is appended to RECORD as one line:
# pager id, a tab, the message text.  With SEND-REPLY, the server answers
# every SEND with that reply and closes the connection (as it does with its
# own 421 replies), and RECORD gets every command it receives instead, one
# per line.
#
#   perl snpp_peer.pl RECORD [SEND-REPLY]
use strict;
use warnings;
use IO::Handle;
use Socket qw(sockaddr_in);
use Net::SNPP::Server;

my $record = shift @ARGV or die "usage: snpp_peer.pl RECORD [SEND-REPLY]\n";
my $send_reply = shift @ARGV;
open(my $rec, '>>', $record) or die "cannot open $record: $!\n";
$rec->autoflush(1);

my $server = Net::SNPP::Server->new(Port => 0, BindTo => '127.0.0.1');
my ($port) = sockaddr_in(getsockname($server->socket()));
$server->callback('write_log', sub { });
if (defined $send_reply) {
    $server->callback('write_log', sub {
        my ($level, $text) = @_;
        print $rec "$1\n" if $text =~ /^processing command '(.*?) ?'$/;
    });
    # No value to go on with: the server closes the connection.
    $server->custom_command('SEND', sub { return ($send_reply, undef) });
}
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
