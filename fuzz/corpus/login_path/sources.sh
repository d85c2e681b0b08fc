# export PATH=~/.local/bin
[ -f ~/.bashrc ]&&. ~/.bashrc
umask 022